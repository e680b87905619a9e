/*
 * Tests how CutFinder splits a listing, read from a descriptor, into pieces. Each piece has a byte
 * range, its first line's number and the range of the bucket line in force before it. Cut drives
 * Next until it returns nothing and checks that the pieces run without gaps from 0 to the end. The
 * tests cover where cuts may fall, that the reading block size changes nothing, and a listing that
 * changes after the first piece.
 */
#include "tools/sidefiles/pieces/CutFinder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sidefiles {
namespace {

using namespace std::string_literals;

// A piece as its text: the bucket line it is planned after, "|", the first
// line's number, "|", its bytes.
std::vector<std::string> Cut(const std::string& listing, uint64_t piece_bytes,
                             size_t block_bytes = CutFinder::kBlockBytes) {
  // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function that
  // returns a value.
  const int fd = memfd_create("listing", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, listing.data(), listing.size()), static_cast<ssize_t>(listing.size()));
  CutFinder finder(fd, piece_bytes, block_bytes);
  std::vector<std::string> pieces;
  uint64_t next_offset = 0;
  while (const std::optional<Piece> piece = finder.Next()) {
    EXPECT_EQ(piece->range.offset, next_offset) << "the pieces leave a gap";
    next_offset = piece->range.offset + piece->range.bytes;
    // A piece with no bucket line in force has an empty bucket range, so its text starts with "|".
    pieces.push_back(listing.substr(piece->bucket.offset, piece->bucket.bytes) + "|" +
                     std::to_string(piece->first_line) + "|" +
                     listing.substr(piece->range.offset, piece->range.bytes));
  }
  EXPECT_EQ(finder.error(), "");
  EXPECT_EQ(next_offset, listing.size()) << "the pieces do not reach the end";
  close(fd);
  return pieces;
}

struct CutCase {
  const char* name;
  std::string listing;
  uint64_t piece_bytes;
  std::vector<std::string> pieces;
};

// With piece bytes 1, every allowed cut is made. In these cases a cut falls only before a dir line
// of exactly two fields, and only once an end line has closed the dir line before it. It never
// falls at offset 0.
TEST(CutFinderTest, CutsOnlyBetweenBlocksWithTheBucketLineInForce) {
  const std::vector<CutCase> cases = {
      {"an empty listing is one empty piece", "", 1, {"|1|"}},
      {"every block a piece, the bucket line alone first",
       "bucket\ts3://b\ndir\ta\nend\ndir\tb\nend\n",
       1,
       {"|1|bucket\ts3://b\n", "bucket\ts3://b\n|2|dir\ta\nend\n",
        "bucket\ts3://b\n|4|dir\tb\nend\n"}},
      {"a piece holds at least the piece bytes",
       "bucket\ts3://b\ndir\ta\nend\ndir\tb\nend\ndir\tc\nend\n",
       26,
       {"|1|bucket\ts3://b\ndir\ta\nend\ndir\tb\nend\n", "bucket\ts3://b\n|6|dir\tc\nend\n"}},
      {"an abandoned directory stays with the one after it",
       "bucket\ts3://b\ndir\ta\nend\ndir\tgone\ndir\tb\nend\n",
       1,
       {"|1|bucket\ts3://b\n", "bucket\ts3://b\n|2|dir\ta\nend\n",
        "bucket\ts3://b\n|4|dir\tgone\ndir\tb\nend\n"}},
      {"the last bucket line before the cut is in force, one inside a block too",
       "bucket\ts3://b\ndir\ta\nbucket\ts3://c\nend\nbucket\tx\ty\ndir\tb\nend\n",
       1,
       {"|1|bucket\ts3://b\n", "bucket\ts3://b\n|2|dir\ta\nbucket\ts3://c\nend\nbucket\tx\ty\n",
        "bucket\ts3://c\n|6|dir\tb\nend\n"}},
      {"an end with more fields closes, one with CR or another kind does not",
       "dir\ta\nend\tx\ty\ndir\tb\nend\r\ndir\tc\nendx\ndir\td\n",
       1,
       {"|1|dir\ta\nend\tx\ty\n", "|3|dir\tb\nend\r\ndir\tc\nendx\ndir\td\n"}},
      {"a dir line with a third field or a space is no cut",
       "dir\ta\nend\ndir\tb\tc\nend\ndir b\nend\ndir\td\n",
       1,
       {"|1|dir\ta\nend\ndir\tb\tc\nend\ndir b\nend\n", "|7|dir\td\n"}},
      {"a last dir line without LF is cut at", "dir\ta\nend\ndir\tb", 1,
       {"|1|dir\ta\nend\n", "|3|dir\tb"}},
      {"a last end line without LF closes", "dir\ta\nend", 1, {"|1|dir\ta\nend"}},
      {"NUL bytes are bytes of a line",
       "dir\ta\nend\n\0dir\tb\nend\ndir\tc\0x\n"s,
       1,
       {"|1|dir\ta\nend\n\0dir\tb\nend\n"s, "|5|dir\tc\0x\n"s}},
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(Cut(c.listing, c.piece_bytes), c.pieces) << c.name;
  }
}

// Lines that span blocks, and blocks smaller than a line's first bytes,
// cut as one block does.
TEST(CutFinderTest, BlocksOfAnySizeCutAlike) {
  std::string listing = "bucket\ts3://b\n";
  for (int dir = 0; dir < 12; ++dir) {
    listing += "dir\td" + std::to_string(dir) + "/\n";
    if (dir % 3 == 1) listing += "dir\tabandoned\tno\n";
    if (dir % 4 == 2) listing += "bucket\ts3://" + std::string(dir * 5, 'x') + "\n";
    listing += "o\tF\t1\td" + std::to_string(dir) + "/" + std::string(dir * 7, 'k') + "\n";
    listing += dir % 5 == 3 ? "end\tmore\n" : "end\n";
  }
  // The pieces read with the default block size are the reference. Requiring more than two of them
  // makes sure the listing is really cut, so that agreeing means something.
  for (const uint64_t piece_bytes : {1, 40, 200}) {
    const std::vector<std::string> expected = Cut(listing, piece_bytes);
    EXPECT_GT(expected.size(), 2u);
    for (size_t block = 1; block <= 20; ++block) {
      EXPECT_EQ(Cut(listing, piece_bytes, block), expected)
          << "blocks of " << block << " bytes, pieces of " << piece_bytes;
    }
  }
}

// The listing changes after the first piece is found, the rest still to be
// read: ending before the size it had at the start is an error wherever it
// ends, growing is not.
TEST(CutFinderTest, AListingThatGetsShorterIsAnErrorOneThatGrowsIsNot) {
  // 44 bytes: a 14-byte bucket line and three 10-byte blocks, with dir c starting at 34.
  const std::string listing = "bucket\ts3://b\ndir\ta\nend\ndir\tb\nend\ndir\tc\nend\n";
  struct Change {
    const char* name;
    uint64_t size;
    std::string appended;
    std::string error;
  };
  const Change changes[] = {
      {"cut before a dir line", listing.find("dir\tc"), "", kListingShortened},
      {"cut inside a line", listing.find("dir\tc") + 2, "", kListingShortened},
      {"emptied", 0, "", kListingShortened},
      {"one byte short", listing.size() - 1, "", kListingShortened},
      {"unchanged", listing.size(), "", ""},
      {"grown", listing.size(), "dir\td\nend\n", ""},
  };
  for (const Change& change : changes) {
    const int fd = memfd_create("listing", MFD_CLOEXEC);
    ASSERT_EQ(write(fd, listing.data(), listing.size()), static_cast<ssize_t>(listing.size()));
    // With 4-byte blocks and 1-byte pieces, the first Next returns the bucket line alone, ending
    // at 14, and the rest of the file is read after the change.
    CutFinder finder(fd, 1, /*block_bytes=*/4);
    ASSERT_TRUE(finder.Next());
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(change.size)), 0);
    // The file is cut to change.size and the appended text, if any, is written at that offset, so
    // "grown" ends at 54.
    ASSERT_EQ(pwrite(fd, change.appended.data(), change.appended.size(),
                     static_cast<off_t>(change.size)),
              static_cast<ssize_t>(change.appended.size()));
    uint64_t end = 0;
    while (const std::optional<Piece> piece = finder.Next()) {
      end = piece->range.offset + piece->range.bytes;
    }
    EXPECT_EQ(finder.error(), change.error) << change.name;
    // Without an error, the pieces must reach the file's new end.
    if (change.error.empty()) {
      EXPECT_EQ(end, change.size + change.appended.size()) << change.name;
    }
    close(fd);
  }
}

}  // namespace
}  // namespace sidefiles
