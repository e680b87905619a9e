#include "tools/sidefiles/ListingReader.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "ClientFS/AttributeStoreConversion.h"
#include "tools/sidefiles/Fail.h"
#include "tools/sidefiles/ListingText.h"
#include "tools/sidefiles/Messages.h"
#include "tools/sidefiles/PlanWriter.h"

namespace sidefiles {

namespace {

// Records that live until the process ends: freeing a large directory's
// records one by one costs more than the exit does. They stay reachable
// from here, so leak checkers do not count them.
void KeepUntilExit(CloudList::TransportRecordList& objects,
                   CloudList::TransportRecordList& records) {
  static auto* const kept =
      new std::pair<CloudList::TransportRecordList, CloudList::TransportRecordList>();
  kept->first.swap(objects);
  kept->second.swap(records);
}

}  // namespace

void ListingReader::HandleLine(std::string_view line) {
  ++line_number_;
  SplitFields(line, fields_);
  if (HandleBucket(fields_)) return;
  if (!bucket_) FailAtLine("no bucket before: " + EchoLine(line));
  if (!HandleDirectoryLine(fields_)) FailAtLine("unexpected: " + EchoLine(line));
}

bool ListingReader::HandleBucket(const LineFields& fields) {
  if (fields[0] != "bucket" || fields.size() != 2) return false;
  bucket_ = CloudUri::Parse(std::string(fields[1]));
  if (!bucket_) FailAtLine("not a uri: " + Echo(fields[1]));
  // Keys are joined to this URI, while the planner splits them at the
  // bucket name: anything after the name would make the two disagree.
  if (!NamesOnlyABucket(parser_, *bucket_)) {
    FailAtLine("not a bucket: " + Echo(fields[1]) +
               " (name the bucket alone; keys carry the path)");
  }
  bucket_dir_ = bucket_->AsDir().str();
  return true;
}

// The lines that need a bucket: "dir" always, "o", "r" and "end" only inside
// a directory. False for a line none of them accepts.
bool ListingReader::HandleDirectoryLine(const LineFields& fields) {
  const std::string_view kind = fields[0];
  if (kind == "dir" && fields.size() == 2) {
    if (dir_) {
      WarnAtLine("dir line before the end of the directory \"" + Echo(*dir_) +
                 "\", which gets no plan");
    }
    dir_.emplace();
    AppendUnescaped(*dir_, fields[1]);
    objects_.clear();
    records_.clear();
    return true;
  }
  if (!dir_) return false;
  if (kind == "o" && fields.size() == 4) {
    CloudUri uri = KeyUri(fields[3]);
    const char type = fields[1] == "D" ? CloudList::TransportRecord::DIR_TYPE
                                       : CloudList::TransportRecord::FILE_TYPE;
    const std::string name(uri.Name());
    objects_.push_back(
        CloudList::MakeTransport(type, std::move(uri), name, "", 0, Time(fields[2])));
    return true;
  }
  if (kind == "r" && fields.size() == 3) {
    records_.push_back(CloudList::MakeTransport(CloudList::TransportRecord::FILE_TYPE,
                                                KeyUri(fields[2]), "", "", 0, Time(fields[1])));
    return true;
  }
  if (kind == "end") {
    WritePlan();
    dir_.reset();
    return true;
  }
  return false;
}

// Keys are bucket-relative whatever the open directory.
CloudUri ListingReader::KeyUri(std::string_view key_field) const {
  std::string text;
  text.reserve(bucket_dir_.size() + key_field.size());
  text += bucket_dir_;
  AppendUnescaped(text, key_field);
  std::optional<CloudUri> uri = CloudUri::Parse(std::move(text));
  if (!uri) FailAtLine("not a key: " + Echo(key_field));
  return *std::move(uri);
}

TimestampMs ListingReader::Time(std::string_view time_field) {
  const ListingTime time = ReadTime(time_field);
  if (!time.decimal) [[unlikely]] {
    CountBadTime(time_field, time.ms);
  }
  return TimestampMs(time.ms);
}

void ListingReader::CountBadTime(std::string_view time_field, uint64_t read_as) {
  if (bad_times_++ != 0) return;
  first_bad_time_line_ = line_number_;
  WarnAtLine("time \"" + Echo(time_field) + "\" is not decimal digits, read as " +
             std::to_string(read_as) + " (later ones are only counted)");
}

void ListingReader::WritePlan() const {
  const SidefileConversion plan =
      ConvertLegacySidefiles(parser_, *bucket_, *dir_, objects_, records_, creds_);
  Emit(FormatPlan(*dir_, plan));
}

void ListingReader::Emit(const std::string& text) const {
  if (std::fwrite(text.data(), 1, text.size(), plan_out_) != text.size() ||
      std::fflush(plan_out_) != 0) {
    Fail(std::string("cannot write the plan: ") + std::strerror(errno));
  }
}

void ListingReader::FailAtLine(const std::string& message) const {
  Fail("line " + std::to_string(line_number_) + ": " + message);
}

void ListingReader::WarnAtLine(const std::string& message) const {
  WriteMessage(warning_out_, "line " + std::to_string(line_number_) + ": warning: " + message);
}

void ListingReader::Finish() {
  if (bad_times_ != 0) {
    WriteMessage(warning_out_,
                 "warning: times that are not decimal digits: " + std::to_string(bad_times_) +
                     ", the first on line " + std::to_string(first_bad_time_line_));
  }
  if (dir_) Fail("no end after the directory " + Echo(*dir_));
  // Lines printed outside the plans must reach the output too.
  Emit("");
  KeepUntilExit(objects_, records_);
}

}  // namespace sidefiles
