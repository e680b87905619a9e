/*
 * Checks the readers of symlink sidefile names against what the writers produce. ParseSymLinkWhole
 * reads names that carry a whole payload, stubs, deletions and long-name pieces. ParseSymlinkPart
 * and ParseBacklinkPart read split payloads, and the join helpers turn parts back into a target.
 * Whole, Part and the Read helpers gather each parser's out-parameters into an optional that is
 * empty when the parser refuses. Most cases check both that the right reader accepts a name and
 * that the other readers refuse it.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodec.h"
#include "link_test_support.h"

namespace AttributeCodec {
namespace {

using namespace link_test;

// Out-parameters of ParseSymLinkWhole. link stays empty for a long-name piece, which fills
// link_hash instead.
struct Whole {
  std::optional<CloudUri> link;
  std::string link_hash, target;
  uint64_t stamp = 0, iNode = 0;
  uint8_t version = 0;
  SymlinkType type = unknown;
};

// iNodeBefore seeds the inode so the test can see whether the parser overwrites it: a stub sets 0
// and a deletion keeps it.
std::optional<Whole> ReadWhole(const std::string& key, const SidefileFolders& folders,
                               uint64_t iNodeBefore = 0) {
  Whole w;
  w.iNode = iNodeBefore;
  if (!ParseSymLinkWhole(Uri(key), w.link, w.link_hash, w.target, w.stamp, w.version, w.type,
                         w.iNode, folders)) {
    return std::nullopt;
  }
  return w;
}

struct Part {
  std::string text, hash1, hash2;
  int16_t index = 0;
  uint64_t stamp = 0;
  uint8_t version = 0;
};

std::optional<Part> ReadLinkPart(const std::string& key, const SidefileFolders& folders) {
  Part p;
  if (!ParseSymlinkPart(Uri(key), p.text, p.hash1, p.hash2, p.index, p.stamp, p.version, folders)) {
    return std::nullopt;
  }
  return p;
}

std::optional<Part> ReadBacklinkPart(const std::string& key, const SidefileFolders& folders) {
  Part p;
  if (!ParseBacklinkPart(Uri(key), p.text, p.hash1, p.hash2, p.index, p.stamp, p.version,
                         folders)) {
    return std::nullopt;
  }
  return p;
}

bool AnyReaderAccepts(const std::string& key, const SidefileFolders& folders) {
  return ReadWhole(key, folders) || ReadLinkPart(key, folders) || ReadBacklinkPart(key, folders);
}

// Uses defaults that yield a single name for a short target; at(0) throws if no name is produced.
std::string QbWhole(const std::string& linkname, uint64_t stamp, SymlinkType type,
                    const std::string& target, const std::string& dir = "d/") {
  return SymlinkToStrings((dir + linkname).c_str(), target.c_str(),
                          CommonCacheMetadataMap_Attributes(), 250, 1015, false, type, 99, kQb,
                          stamp)
      .at(0);
}

// Each case must give one name that reads back whole with the same link, target, type and stamp.
TEST(ParseSymLinkWhole, ReadsWhatTheWriterWrote) {
  struct Case {
    std::string linkname, target;
    SymlinkType type;
    SidefileFolders folders;
  };
  const std::vector<Case> cases = {
      {"x", "abc", simple_symlink, kQb},
      {"x", "abc", simple_symlink, kLegacy},
      // A legacy link named like its version character.
      {"b", "../t", hardoriginal_symlink, kLegacy},
      // A ".qb" name long enough for "/8" marks in its sub-folder.
      {std::string(40, 'q'), "t", hardlink_to_file, kQb},
      {"e", "", is_deleted, kQb},  // a typed payload is taken whatever its type
      {"z", "t", unknown, kLegacy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linkname);
    const std::vector<std::string> names = SymlinkToStrings(
        ("d/" + c.linkname).c_str(), c.target.c_str(), CommonCacheMetadataMap_Attributes(), 250,
        1015, false, c.type, 77, c.folders, kStamp);
    ASSERT_EQ(names.size(), 1u);
    const std::optional<Whole> w = ReadWhole(names[0], c.folders);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->link, Uri("d/" + c.linkname));
    EXPECT_EQ(w->target, c.target);
    EXPECT_EQ(w->type, c.type);
    // The inode 77 is returned only when the type has the is_hardlink bit set; otherwise it reads
    // as 0.
    EXPECT_EQ(w->iNode, (c.type & is_hardlink) ? 77u : 0u);
    EXPECT_EQ(w->stamp, kStamp);
    // A whole name must not also parse as a part, or a listing could count it twice.
    EXPECT_FALSE(ReadLinkPart(names[0], c.folders));
    EXPECT_FALSE(ReadBacklinkPart(names[0], c.folders));
  }
}

// The link name comes from the sub-folder: "pa" reads as "x", with the "d/" before the folder
// kept. A stub has no stamp and no type, and it resets the inode to 0.
TEST(ParseSymLinkWhole, ReadsStubsAndDeletions) {
  const std::optional<Whole> stub = ReadWhole("d/.qb/S/pa/2.S", kQb, 5);
  ASSERT_TRUE(stub);
  EXPECT_EQ(stub->link, Uri("d/x"));
  EXPECT_EQ(stub->stamp, 0u);
  EXPECT_EQ(stub->type, unknown);
  EXPECT_EQ(stub->iNode, 0u);

  // A deletion keeps the caller's inode.
  const std::optional<Whole> del = ReadWhole(".qb/S/pa/2.Dabsvh4iaqa", kQb, 5);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->link, Uri("x"));
  EXPECT_EQ(del->stamp, kStamp);
  EXPECT_EQ(del->type, is_deleted);
  EXPECT_EQ(del->iNode, 5u);
  EXPECT_TRUE(del->target.empty());

  const std::optional<Whole> legacyDel = ReadWhole(Legacy("/S/x/b.D ,_zhx8Q"), kLegacy);
  ASSERT_TRUE(legacyDel);
  EXPECT_EQ(legacyDel->stamp, kStamp);
  // The legacy deletion reports version 50.
  EXPECT_EQ(legacyDel->version, 50);
}

TEST(LinkNameReaders, RejectMalformedNames) {
  // Built at the bucket root so that everything after ".qb/S/pa/2" is the payload body. Each case
  // splices that body behind a damaged prefix, so only the named fault differs.
  const std::string valid = QbWhole("x", kStamp, simple_symlink, "abc", "");
  const std::string body = valid.substr(std::string(".qb/S/pa/2").size());
  struct Case {
    const char* what;
    std::string key;
    SidefileFolders folders;
  };
  const std::vector<Case> cases = {
      {"nothing after the version", "d/.qb/S/x/2", kQb},
      {"no '/' after the sub-folder", "d/.qb/S/pa2abc", kQb},
      {"no S/ after the folder", "d/.qb/T/pa/2" + body, kQb},
      {"folder missing", "d/qb/S/pa/2" + body, kQb},
      {"unknown version", "d/.qb/S/pa/9" + body, kQb},
      {"stub with more after it", "d/.qb/S/pa/2.Sx", kQb},
      {"body of another form", "d/.qb/S/pa/2.Xabcd", kQb},
      {"short deletion", "d/.qb/S/pa/2.Dab", kQb},
      {"upper-case sub-folder", "d/.qb/S/PA/2" + body, kQb},
      {"empty link name", Legacy("/S//b") + "abcd", kLegacy},
      {"link name .", Legacy("/S/./b") + "abcd", kLegacy},
      {"link name ..", "d/.qb/S/" + QbLinkName("..") + "/2" + body, kQb},
      {"NUL in the link name", "d/.qb/S/" + QbLinkName(std::string("a\0b", 3)) + "/2" + body, kQb},
      {"NUL in a legacy name", Legacy("/S/a") + std::string(1, '\0') + "b/b" + body, kLegacy},
      {"piece sub-folder of 11", "d/.qb/S/abcdefghijk/4abc1/8pa", kQb},
      {"piece sub-folder of 13", "d/.qb/S/abcdefghijklm/4abc1/8pa", kQb},
      {"piece holding '/'", "d/.qb/S/abcdefghijkl/4mn1/8" + QbLinkName("a/b"), kQb},
      {"legacy piece holding '/'", Legacy("/S/abcdefgh/bij1/a/b"), kLegacy},
      {"part sub-folder past the header window",
       "d/.qb/S/" + std::string(40, 'a') + "/3" + std::string(40, 'a'), kQb},
      {"back-link sub-folder past the window", Legacy("/S/") + std::string(31, 'a') + "/0abc",
       kLegacy},
      {"part header too short", "d/.qb/S/abcdefghijkl/3abcdefgh", kQb},
      {"part header not decodable", "d/.qb/S/abcdefghijkl/3" + std::string(30, '8'), kQb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(AnyReaderAccepts(c.key, c.folders));
  }
  // The undamaged name is accepted, so each refusal above comes from the edit and not from the
  // body.
  EXPECT_TRUE(ReadWhole(valid, kQb));
}

// A piece name splits an 8-byte hash across the sub-folder (12 Base32 characters for .qb, 8 Base91
// characters for legacy) and the part after the version character. An index character and the
// piece text follow. The reader returns no link, the hash, the piece in target, the type
// flag_ext_head and the index in iNode. The index character ':' reads as 10, one past '9'.
TEST(ParseSymLinkWhole, ReadsLongNamePieces) {
  int padding = 0;
  const std::string hash = "\x01\x02\x03\x04\x05\x06\x07\x08";
  const std::string e32 =
      Encode(reinterpret_cast<const uint8_t*>(hash.data()), hash.size(), padding, 0, Base32);
  const std::string e91 =
      Encode(reinterpret_cast<const uint8_t*>(hash.data()), hash.size(), padding, 0, Base91);
  struct Case {
    std::string key;
    SidefileFolders folders;
    std::string piece;
    uint64_t index;
  };
  const std::vector<Case> cases = {
      {"d/.qb/S/" + e32.substr(0, 12) + "/4" + e32.substr(12) + "1/8" + QbLinkName("tail"), kQb,
       "tail", 1},
      {Legacy("/S/") + e91.substr(0, 8) + "/b" + e91.substr(8) + ":/tail", kLegacy, "tail", 10},
      {Legacy("/S/") + e91.substr(0, 8) + "/a" + e91.substr(8) + "0/..", kLegacy, "..", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::optional<Whole> w = ReadWhole(c.key, c.folders);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->link);
    EXPECT_EQ(w->link_hash, hash);
    EXPECT_EQ(w->target, c.piece);
    EXPECT_EQ(w->type, flag_ext_head);
    EXPECT_EQ(w->iNode, c.index);
    EXPECT_EQ(w->stamp, 0u);
  }
  // Without the '/' at the piece position the name is an ordinary legacy link.
  const std::optional<Whole> plain = ReadWhole(Legacy("/S/abcdefgh/b.S"), kLegacy);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->link, Uri("abcdefgh"));
}

// Only lower-case text is accepted. "/8" marks may appear but cannot make up the whole name. In a
// long name the marks must sit exactly where the writer put them. A trailing zero byte or a
// trailing '/' is refused.
TEST(FromQbLinkName, AcceptsOnlyTheExactForm) {
  const std::string long36 = QbLinkName(std::string(30, 'k'));
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"pa", "x"},
      {"/8pa", "x"},
      {long36, std::string(30, 'k')},
      {"PA", std::nullopt},
      {"", std::nullopt},
      {"/8", std::nullopt},
      {"/8/8", std::nullopt},
      {"p/8a", std::nullopt},
      {long36.substr(0, 18) + long36.substr(20), std::nullopt},  // marks removed
      {"paaa", std::nullopt},                                    // trailing zero byte
      {"pa/", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FromQbLinkName(c.text), c.expected);
  }
}

// A max_path of 120 and a split_at of 40 split the 300-byte target. names[0] is the whole-form
// head and the rest are parts. The first part's index is minus the count of parts, and the
// following parts are numbered 1 onwards. hash1 comes from the link name and hash2 is the first 4
// bytes of the payload's Blake3 hash. Only the first part carries the stamp.
TEST(LinkParts, ReadTheHeadersTheSplitterWrote) {
  for (const SidefileFolders& folders : {kQb, kLegacy}) {
    SCOPED_TRACE(folders.name);
    const std::string target(300, 'p');
    const std::vector<std::string> names =
        SymlinkToStrings("d/x", target.c_str(), CommonCacheMetadataMap_Attributes(), 40, 120, false,
                         hardoriginal_file, 3, folders, kStamp);
    ASSERT_GT(names.size(), 3u);
    const StringRaw raw = SymlinkToStringRaw(target.c_str(), CommonCacheMetadataMap_Attributes(),
                                             hardoriginal_file, 3, false);
    std::map<int16_t, std::string> parts;
    uint8_t version = 0;
    for (size_t i = 1; i < names.size(); ++i) {
      const std::optional<Part> p = ReadLinkPart(names[i], folders);
      ASSERT_TRUE(p) << names[i];
      EXPECT_FALSE(ReadBacklinkPart(names[i], folders));
      EXPECT_FALSE(ReadWhole(names[i], folders));
      EXPECT_EQ(p->hash1, GenerateSymlinkHashFromName(std::string("x")));
      EXPECT_EQ(p->hash2, Blake3Hasher::Hash(raw, 4));
      EXPECT_EQ(p->index, i == 1 ? -int16_t(names.size() - 1) : int16_t(i - 1));
      if (i == 1) {
        EXPECT_EQ(p->stamp, kStamp);
      }
      version = p->version;
      parts[p->index] = p->text;
    }
    // Parts are written with version 3 for .qb and 18 for legacy.
    EXPECT_EQ(version, folders.IsQb() ? 3 : 18);
    std::string got;
    SymlinkType type = unknown;
    uint64_t inode = 0;
    CommonCacheMetadataMap_Attributes attributes;
    // Joining the indexed parts must give back the target, type and inode that were written.
    ASSERT_TRUE(JoinPartSymLinks(version, parts, got, type, inode, attributes));
    EXPECT_EQ(got, target);
    EXPECT_EQ(type, hardoriginal_file);
    EXPECT_EQ(inode, 3u);
  }
}

// A set is complete when it has one negative key -k and exactly the keys 1 to k-1. Missing key 2,
// an extra key 0, a lone {-2} and a set with no negative key all fail.
TEST(IsCComplete, NeedsExactlyTheKeysOfOnePayload) {
  struct Case {
    std::vector<int16_t> keys;
    bool complete;
  };
  const std::vector<Case> cases = {
      {{-3, 1, 2}, true}, {{-2, 1}, true},     {{-1}, true},        {{-2}, false},
      {{1, 2}, false},    {{-3, 1, 3}, false}, {{-3, 0, 2}, false}, {{}, false},
  };
  for (const Case& c : cases) {
    std::map<int16_t, std::string> parts;
    for (int16_t key : c.keys) parts[key] = "ab";
    EXPECT_EQ(IsCComplete(parts), c.complete) << ::testing::PrintToString(c.keys);
  }
}

TEST(JoinParts, DecodesCompleteTextsAndRefusesFailedOnes) {
  // Complete but empty texts, and a set lacking key 1, both give no bytes.
  EXPECT_TRUE(JoinParts({{-2, ""}, {1, ""}}, Base91).empty());
  EXPECT_TRUE(JoinParts({{-2, "ab"}}, Base91).empty());

  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  int padding = 0;
  const std::string text = Encode(bytes, sizeof bytes, padding, 0, Base91);
  // 8 bytes encode to 10 Base91 characters, split here into parts of 4 and 6.
  ASSERT_EQ(text.size(), 10u);
  const std::vector<uint8_t> joined =
      JoinParts({{-2, text.substr(0, 4)}, {1, text.substr(4)}}, Base91);
  // The joined output is longer than the 8 bytes; the bytes after them must be zero.
  ASSERT_EQ(joined.size(), 20u);
  EXPECT_EQ(std::vector<uint8_t>(joined.begin(), joined.begin() + 8),
            std::vector<uint8_t>(bytes, bytes + 8));
  for (size_t i = 8; i < joined.size(); ++i) EXPECT_EQ(joined[i], 0) << i;

  // A part that does not decode must not turn into a payload of zeros.
  EXPECT_TRUE(JoinParts({{-2, "ab"}, {1, "C"}}, Base32).empty());  // not Base32
  EXPECT_TRUE(JoinParts({{-2, "ab"}, {1, "c"}}, Base32).empty());  // odd length
  std::string target;
  // The back-link joiner refuses text that does not decode as well.
  EXPECT_FALSE(JoinPartBackLinks(1, target, {{-2, "ab"}, {1, "Cd"}}));
}

// The payload layout depends on the version argument. The 9-byte hard payload is refused at
// version 18. A version-3 payload with an empty target is read and clears attr.mask. The
// version-17 form reads as the target "hi" with type simple_symlink.
TEST(SymlinkFromBufferRaw, ReadsTypedAndOlderPayloads) {
  CommonCacheMetadataMap_Attributes attr;
  std::string target;
  SymlinkType type = unknown;
  uint64_t inode = 0;
  const uint8_t hard9[] = {0, 2, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_FALSE(SymlinkFromBufferRaw(18, hard9, sizeof hard9, target, type, inode, attr));

  attr.mask = 0xFF;
  const uint8_t emptyTarget[] = {0xFF, 1, 0, 0, 9, 9, 9};
  ASSERT_TRUE(SymlinkFromBufferRaw(3, emptyTarget, sizeof emptyTarget, target, type, inode, attr));
  EXPECT_EQ(attr.mask, 0);
  EXPECT_TRUE(target.empty());

  const uint8_t older[] = {0, 0, 2, 'h', 'i'};
  ASSERT_TRUE(SymlinkFromBufferRaw(17, older, sizeof older, target, type, inode, attr));
  EXPECT_EQ(target, "hi");
  EXPECT_EQ(type, simple_symlink);

  // Payloads cut short or carrying a length the reader refuses return false.
  const uint8_t cutShort[] = {MODE_BIT, 1, 0, 1, 'a', 0x00};
  EXPECT_FALSE(SymlinkFromBufferRaw(3, cutShort, sizeof cutShort, target, type, inode, attr));
  const uint8_t tooLong[] = {0, 1, 0x40, 0};
  EXPECT_FALSE(SymlinkFromBufferRaw(3, tooLong, sizeof tooLong, target, type, inode, attr));
}

// 0x18 is read as a deletion and clears the name. The live payload is refused at version 2 and
// read at version 1. A limit of 4 cuts the two target bytes short.
TEST(BackLinkFromBufferRaw, ReadsNamesAndDeletions) {
  std::string name = "old";
  const uint8_t deleted[] = {0x18, 0, 5};
  EXPECT_TRUE(BackLinkFromBufferRaw(0, deleted, sizeof deleted, name));
  EXPECT_TRUE(name.empty());
  const uint8_t live[] = {0x08, 0, 2, '/', 'x'};
  EXPECT_FALSE(BackLinkFromBufferRaw(2, live, sizeof live, name));
  ASSERT_TRUE(BackLinkFromBufferRaw(1, live, sizeof live, name));
  EXPECT_EQ(name, "/x");
  EXPECT_FALSE(BackLinkFromBufferRaw(1, live, 4, name));

  // A lone part 5 with no head is incomplete. The join still returns true but leaves the name
  // empty, whether the chunk is empty or not.
  for (const std::string chunk : {"", "a"}) {
    name = "old";
    EXPECT_TRUE(JoinPartBackLinks(1, name, {{5, chunk}}));
    EXPECT_TRUE(name.empty());
  }
}

}  // namespace
}  // namespace AttributeCodec
