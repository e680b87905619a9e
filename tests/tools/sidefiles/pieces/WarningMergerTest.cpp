// The pieces' recurring warnings made one process's: what is left out of
// each piece's messages, where the count lines go and what they say, and the
// copy that applies it.

#include "tools/sidefiles/pieces/WarningMerger.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/sidefiles/pieces/CopyOutput.h"

namespace sidefiles {
namespace {

// Kinds that are not listed keep the default span and an empty tally. An empty counts_at stands
// for a piece that reports no end.
PieceWarnings Piece(
    std::vector<std::pair<RecurringWarnings::Kind, PieceWarnings::Span>> shown,
    std::vector<std::pair<RecurringWarnings::Kind, RecurringWarnings::Tally>> tallies,
    std::optional<uint64_t> counts_at) {
  PieceWarnings piece;
  for (const auto& [kind, span] : shown) piece.shown[kind] = span;
  for (const auto& [kind, tally] : tallies) piece.tallies.Add(kind, tally);
  piece.counts_at = counts_at;
  return piece;
}

// Each left-out range becomes "offset+bytes " with a space after every one, and the result is ""
// when nothing is left out.
std::string LeftOut(const MessageEdits& edits) {
  std::string text;
  for (const ByteRange& range : edits.left_out) {
    text += std::to_string(range.offset) + "+" + std::to_string(range.bytes) + " ";
  }
  return text;
}

TEST(PiecesWarningMerger, LeavesOutLaterFirstsAndCountsTheWholeListing) {
  WarningMerger merger;
  // Piece 1 shows an entry type; piece 2 one too, and the first early time;
  // piece 3, the last, has an unclosed directory after an early time.
  MessageEdits edits = merger.Next(Piece({{RecurringWarnings::ENTRY_TYPE, {5, 20}}},
                                         {{RecurringWarnings::ENTRY_TYPE, {2, 7}}}, 100),
                                   false);
  // This piece is the first to show the entry type, so nothing is left out. A piece that is not
  // the last gets no place for the count lines.
  EXPECT_EQ(LeftOut(edits), "");
  EXPECT_FALSE(edits.counts_at);

  edits = merger.Next(
      Piece({{RecurringWarnings::EARLY_TIME, {30, 15}}, {RecurringWarnings::ENTRY_TYPE, {0, 10}}},
            {{RecurringWarnings::ENTRY_TYPE, {3, 12}}, {RecurringWarnings::EARLY_TIME, {1, 14}}},
            60),
      false);
  // The entry type's message at 0, 10 bytes long, repeats one that piece 1 showed and is left out.
  // The early time is shown here for the first time and stays.
  EXPECT_EQ(LeftOut(edits), "0+10 ");
  EXPECT_FALSE(edits.counts_at);

  edits = merger.Next(Piece({{RecurringWarnings::EARLY_TIME, {40, 9}},
                             {RecurringWarnings::NOT_DECIMAL_TIME, {9, 8}}},
                            {{RecurringWarnings::EARLY_TIME, {4, 20}},
                             {RecurringWarnings::NOT_DECIMAL_TIME, {1, 19}}},
                            80),
                      true);
  EXPECT_EQ(LeftOut(edits), "40+9 ");
  EXPECT_EQ(edits.counts_at, 80u);
  EXPECT_EQ(merger.CountLines(),
            "tamo-sidefiles: warning: times that are not decimal digits: 1, the first on line 19\n"
            "tamo-sidefiles: warning: times before 1973 in milliseconds: 5, the first on line 14\n"
            "tamo-sidefiles: warning: entry types other than F and D: 5, the first on line 7\n");
}

// The last piece reports no end because it stopped on a failure, so its edits give no place for
// count lines. Its repeat of the entry type is still left out.
TEST(PiecesWarningMerger, AFailureOnALineGetsNoCountLines) {
  WarningMerger merger;
  merger.Next(Piece({{RecurringWarnings::ENTRY_TYPE, {0, 10}}},
                    {{RecurringWarnings::ENTRY_TYPE, {1, 3}}}, 10),
              false);
  const MessageEdits edits =
      merger.Next(Piece({{RecurringWarnings::ENTRY_TYPE, {0, 10}}}, {}, std::nullopt), true);
  EXPECT_EQ(LeftOut(edits), "0+10 ");
  EXPECT_FALSE(edits.counts_at);
}

TEST(PiecesWarningMerger, TheCopyLeavesOutAndInsertsWhereTold) {
  const int from = memfd_create("messages", MFD_CLOEXEC);
  const int to = memfd_create("written", MFD_CLOEXEC);
  ASSERT_GE(from, 0);
  ASSERT_GE(to, 0);
  // FIRST\n starts at 5 and is 6 bytes long, SECOND\n starts at 16 and is 7 bytes long, fatal\n
  // starts at 23, and the text ends at 29.
  const std::string text = "plan\nFIRST\nplan\nSECOND\nfatal\n";
  ASSERT_EQ(write(from, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  const auto buffer = std::make_unique<char[]>(kCopyBytes);
  // The file that copying `from` with the edits writes.
  auto copied = [&](const MessageEdits& edits) {
    // Each copy starts from an empty file at offset 0, and pread reads it back from the start.
    EXPECT_EQ(ftruncate(to, 0), 0);
    EXPECT_EQ(lseek(to, 0, SEEK_SET), 0);
    EXPECT_TRUE(CopyEdited(from, to, edits, "COUNTS\n", buffer.get()));
    std::string written(64, '\0');
    written.resize(static_cast<size_t>(pread(to, written.data(), written.size(), 0)));
    return written;
  };
  EXPECT_EQ(copied({}), text);
  EXPECT_EQ(copied({.left_out = {{5, 6}, {16, 7}}}), "plan\nplan\nfatal\n");
  // With SECOND left out, the count lines go in at 23, just before fatal.
  EXPECT_EQ(copied({.left_out = {{16, 7}}, .counts_at = 23}), "plan\nFIRST\nplan\nCOUNTS\nfatal\n");
  // 30 lies past the 29 bytes of text, and the count lines are still written after the last byte.
  EXPECT_EQ(copied({.counts_at = 30}), text + "COUNTS\n");
  close(from);
  close(to);
}

}  // namespace
}  // namespace sidefiles
