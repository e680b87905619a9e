#pragma once

// Reads a bucket listing line by line, gathers one directory's records at a
// time and prints each directory's plan when its "end" line arrives.
// Malformed input ends the process through Fail; mistakes that the reader
// can read past are reported as warnings and change nothing in the plans.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/TransportRecord.h"
#include "tools/sidefiles/BucketParser.h"
#include "tools/sidefiles/ListingText.h"
#include "tools/sidefiles/RecurringWarnings.h"
#include "tools/sidefiles/WarningReport.h"
#include "utils/io/CloudUri.h"

namespace sidefiles {

class ListingReader {
 public:
  // Messages number the input's lines from `first_line` on. With
  // `warning_report`, a descriptor, the count lines are not written but
  // reported there with the first warning of each kind (see WarningReport.h).
  ListingReader(const Credentials& creds, FILE* plan_out, FILE* warning_out,
                uint64_t first_line = 1, std::optional<int> warning_report = std::nullopt)
      : creds_(creds),
        plan_out_(plan_out),
        warning_out_(warning_out),
        line_number_(first_line - 1) {
    if (warning_report) reporter_.emplace(*warning_report);
  }

  void HandleLine(std::string_view line);
  // At the end of the input no directory may be open; flushes the output.
  // The last directory's records are left for the process's end to free.
  void Finish();

 private:
  // The current line's fields, views into it.
  using LineFields = std::vector<std::string_view>;

  bool HandleBucket(const LineFields& fields);
  bool HandleDirectoryLine(const LineFields& fields);
  CloudUri KeyUri(std::string_view key_field);
  // The unescaped key or path `field` appended to `out`; `what` names it in
  // the warning of an unknown escape.
  void AppendField(std::string& out, std::string_view field, const char* what);
  [[gnu::cold, gnu::noinline]] void WarnUnknownEscape(std::string_view field, size_t at,
                                                      const char* what);
  char EntryType(std::string_view type_field);
  // A subdirectory's time may be 0: the store lists it as a prefix, timeless.
  TimestampMs Time(std::string_view time_field, bool zero_allowed);
  // Off the common path, which only reads the time.
  [[gnu::cold, gnu::noinline]] void WarnTime(std::string_view time_field, const ListingTime& time,
                                             bool zero_allowed);
  void CheckLegacySidefile(const CloudUri& uri, std::string_view key_field);
  // Counts a warning of `kind`, and shows it when it is the first: only
  // then is its text made.
  template <typename MakeMessage>
  void WarnRecurring(RecurringWarnings::Kind kind, const MakeMessage& make_message) {
    if (recurring_.Count(kind, line_number_)) {
      ShowFirst(kind, make_message() + RecurringWarnings::LATER_ONES);
    }
  }
  void ShowFirst(RecurringWarnings::Kind kind, const std::string& message);
  // Where the next message goes in its file, for the report.
  uint64_t MessagesOffset() const;
  void WritePlan() const;
  // Writes and flushes, failing when the output does not take the text.
  void Emit(const std::string& text) const;
  // Fail, and a warning that lets the run go on, both naming the current line.
  [[noreturn]] void FailAtLine(const std::string& message) const;
  void WarnAtLine(const std::string& message) const;

  const Credentials& creds_;
  FILE* const plan_out_;
  FILE* const warning_out_;
  const BucketParser parser_;
  std::optional<CloudUri> bucket_;
  // The bucket's text in directory form, which every key is joined to.
  std::string bucket_dir_;
  std::optional<std::string> dir_;
  CloudList::TransportRecordList objects_;
  CloudList::TransportRecordList records_;
  LineFields fields_;
  // The number of the line being read.
  uint64_t line_number_;
  RecurringWarnings recurring_;
  std::optional<WarningReporter> reporter_;
};

}  // namespace sidefiles
