/*
 * Writes and reads the fixed-size records through which a piece's planner reports its warnings.
 * WriteRecord writes one record per call. WarningReporter writes a SHOWN record for each first
 * warning. When the piece has been read, it writes a TALLY for each kind that occurred and then
 * one COUNTS_AT. ReadPieceWarnings reads the records back in order from offset 0, and Take refuses
 * any sequence that the planner would not write.
 */
#include "tools/sidefiles/WarningReport.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/sidefiles/Fail.h"

namespace sidefiles {

namespace {

// Both programs are built together and run on one machine: the records are
// in its byte order.
struct Record {
  // SHOWN starts at 1, so a zeroed record has no valid type and Take refuses it.
  enum Type : uint64_t { SHOWN = 1, TALLY, COUNTS_AT };
  uint64_t type = 0;
  uint64_t kind = 0;
  // SHOWN: the offset and length of the warning; TALLY: the count and the
  // first line; COUNTS_AT: the offset.
  uint64_t first = 0;
  uint64_t second = 0;
};

void WriteRecord(int fd, const Record& record) {
  ssize_t written;
  do {
    written = write(fd, &record, sizeof record);
  } while (written < 0 && errno == EINTR);
  // A short write would leave a partial record, which the reader refuses, so it ends the run like
  // a failed write.
  if (written != static_cast<ssize_t>(sizeof record)) {
    Fail(std::string("cannot report the warnings: ") +
         (written < 0 ? std::strerror(errno) : "short write"));
  }
}

// Adds `record` to `report`; false for one that no planner writes.
bool Take(const Record& record, PieceWarnings& report) {
  if (record.type == Record::COUNTS_AT) {
    // Only one COUNTS_AT may come. Because it is written last, the check below refuses any other
    // record that comes after it.
    if (report.counts_at) return false;
    report.counts_at = record.first;
    return true;
  }
  if (record.kind >= RecurringWarnings::KINDS || report.counts_at) return false;
  const auto kind = static_cast<RecurringWarnings::Kind>(record.kind);
  if (record.type == Record::SHOWN) {
    PieceWarnings::Span& span = report.shown[kind];
    // Each kind is shown at most once. A span of 0 bytes would read as a kind that was not shown.
    if (span.bytes != 0 || record.second == 0) return false;
    span = {.at = record.first, .bytes = record.second};
    return true;
  }
  if (record.type == Record::TALLY) {
    // A count of 0 would read as a kind that did not occur. A second tally for the same kind is
    // refused.
    if (report.tallies.Of(kind).count != 0 || record.first == 0) return false;
    report.tallies.Add(kind, {.count = record.first, .first_line = record.second});
    return true;
  }
  return false;
}

}  // namespace

void WarningReporter::Shown(RecurringWarnings::Kind kind, uint64_t at, uint64_t bytes) const {
  WriteRecord(fd_, {.type = Record::SHOWN, .kind = kind, .first = at, .second = bytes});
}

void WarningReporter::Counts(uint64_t at, const RecurringWarnings& tallies) const {
  for (uint8_t kind = 0; kind < RecurringWarnings::KINDS; ++kind) {
    const RecurringWarnings::Tally& tally = tallies.Of(static_cast<RecurringWarnings::Kind>(kind));
    if (tally.count == 0) continue;
    WriteRecord(
        fd_,
        {.type = Record::TALLY, .kind = kind, .first = tally.count, .second = tally.first_line});
  }
  WriteRecord(fd_, {.type = Record::COUNTS_AT, .first = at});
}

std::optional<PieceWarnings> ReadPieceWarnings(int fd) {
  PieceWarnings report;
  Record record;
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, &record, sizeof record, at);
    if (got < 0 && errno == EINTR) continue;
    // The end of the file after whole records ends the report. A piece that stopped early wrote no
    // COUNTS_AT, so counts_at stays empty.
    if (got == 0) return report;
    // A partial record at the end, for example 20 of the 32 bytes, or a record that Take refuses,
    // makes the whole report unreadable.
    if (got != static_cast<ssize_t>(sizeof record) || !Take(record, report)) return std::nullopt;
    at += static_cast<off_t>(sizeof record);
  }
}

}  // namespace sidefiles
