// The tallies of recurring warnings, their count lines, and the report that
// a piece's planner writes of them, read back as the run of pieces reads it.

#include "tools/sidefiles/RecurringWarnings.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "ThrowingFailHandler.h"
#include "tools/sidefiles/Fail.h"
#include "tools/sidefiles/WarningReport.h"

namespace sidefiles {
namespace {

using Kind = RecurringWarnings::Kind;

TEST(RecurringWarnings, TalliesAddedInListingOrderKeepTheEarliestFirstLine) {
  RecurringWarnings first;
  first.Count(RecurringWarnings::ENTRY_TYPE, 7);
  first.Count(RecurringWarnings::ENTRY_TYPE, 9);
  RecurringWarnings whole;
  // Every kind of `first` is added, including the empty tallies, and those kinds must still get no
  // count line.
  for (uint8_t kind = 0; kind < RecurringWarnings::KINDS; ++kind) {
    whole.Add(static_cast<Kind>(kind), first.Of(static_cast<Kind>(kind)));
  }
  whole.Add(RecurringWarnings::ENTRY_TYPE, {.count = 3, .first_line = 40});
  whole.Add(RecurringWarnings::LEGACY_READ_AS_NOTHING, {.count = 1, .first_line = 41});
  whole.Add(RecurringWarnings::NOT_DECIMAL_TIME, {.count = 0, .first_line = 0});
  whole.Add(RecurringWarnings::NOT_DECIMAL_TIME, {.count = 2, .first_line = 50});
  EXPECT_EQ(whole.CountLines(),
            "tamo-sidefiles: warning: times that are not decimal digits: 2, the first on line 50\n"
            "tamo-sidefiles: warning: entry types other than F and D: 5, the first on line 7\n"
            "tamo-sidefiles: warning: legacy sidefiles that read as nothing: 1, the first on "
            "line 41\n");
  EXPECT_EQ(RecurringWarnings().CountLines(), "");
}

using test_support::Failed;

// Each test gets an in-memory file that the reporter writes and ReadPieceWarnings reads. While the
// fixture lives, handler_ makes Fail throw Failed instead of ending the process.
class RecurringWarningsReport : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = memfd_create("report", MFD_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { close(fd_); }

  test_support::ThrowingFailHandler handler_;
  int fd_ = -1;
};

TEST_F(RecurringWarningsReport, ReadsBackWhatThePlannerReported) {
  const WarningReporter reporter(fd_);
  // Shown takes the kind, then the span's at and bytes, as the expected spans below check.
  reporter.Shown(RecurringWarnings::EARLY_TIME, 120, 95);
  reporter.Shown(RecurringWarnings::ENTRY_TYPE, 4096, 88);
  // A piece stopped by a failure on a line reports no end.
  std::optional<PieceWarnings> stopped = ReadPieceWarnings(fd_);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->counts_at);

  RecurringWarnings tallies;
  tallies.Count(RecurringWarnings::EARLY_TIME, 12);
  tallies.Count(RecurringWarnings::EARLY_TIME, 13);
  tallies.Count(RecurringWarnings::ENTRY_TYPE, 30);
  // 2^33 needs more than 32 bits, so the offset has to survive the record at full width. The
  // second read also returns the spans shown before the first read.
  reporter.Counts(uint64_t{1} << 33, tallies);
  const std::optional<PieceWarnings> report = ReadPieceWarnings(fd_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->counts_at, uint64_t{1} << 33);
  EXPECT_EQ(report->tallies.CountLines(), tallies.CountLines());
  // Kinds that were never shown must come back as an empty Span.
  for (uint8_t number = 0; number < RecurringWarnings::KINDS; ++number) {
    const auto kind = static_cast<Kind>(number);
    const PieceWarnings::Span span = report->shown[kind];
    const PieceWarnings::Span expected =
        kind == RecurringWarnings::EARLY_TIME   ? PieceWarnings::Span{120, 95}
        : kind == RecurringWarnings::ENTRY_TYPE ? PieceWarnings::Span{4096, 88}
                                                : PieceWarnings::Span{};
    EXPECT_EQ(span.at, expected.at) << int{number};
    EXPECT_EQ(span.bytes, expected.bytes) << int{number};
  }
}

TEST_F(RecurringWarningsReport, RefusesWhatNoPlannerWrites) {
  const WarningReporter reporter(fd_);
  const std::string cases[] = {"a record cut short", "a kind shown twice", "a record after the end",
                               "two ends"};
  for (const std::string& name : cases) {
    // ftruncate leaves the descriptor's offset where it was, so the lseek makes the next writes
    // start at 0 instead of after a run of zero bytes.
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    ASSERT_EQ(lseek(fd_, 0, SEEK_SET), 0);
    reporter.Shown(RecurringWarnings::ENTRY_TYPE, 0, 10);
    if (name == "a record cut short") {
      // One stray byte, too short to be a whole record.
      ASSERT_EQ(write(fd_, "x", 1), 1);
    } else if (name == "a kind shown twice") {
      reporter.Shown(RecurringWarnings::ENTRY_TYPE, 20, 10);
    } else if (name == "a record after the end") {
      reporter.Counts(30, RecurringWarnings());
      reporter.Shown(RecurringWarnings::EARLY_TIME, 40, 10);
    } else {
      reporter.Counts(30, RecurringWarnings());
      reporter.Counts(30, RecurringWarnings());
    }
    EXPECT_FALSE(ReadPieceWarnings(fd_)) << name;
  }
}

TEST_F(RecurringWarningsReport, AReportThatCannotBeWrittenFails) {
  // -1 makes the write fail with EBADF, and the handler turns the fatal error into a Failed whose
  // message ends with the system's text for that error.
  const WarningReporter reporter(-1);
  try {
    reporter.Counts(0, RecurringWarnings());
    FAIL() << "no failure";
  } catch (const Failed& failed) {
    EXPECT_EQ(failed.message, "cannot report the warnings: Bad file descriptor");
  }
}

}  // namespace
}  // namespace sidefiles
