#include "tools/sidefiles/ListingReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecUndecodable.h"
#include "ClientFS/AttributeStoreConversion.h"
#include "tools/sidefiles/Fail.h"
#include "tools/sidefiles/ListingText.h"
#include "tools/sidefiles/Messages.h"
#include "tools/sidefiles/PlanWriter.h"

namespace sidefiles {

namespace {

// The folders as the planner reads a directory: ".qb" is reserved too.
constexpr AttributeCodec::SidefileFolders kPlannedFolders{AttributeCodec::LEGACY_FOLDER, true};

// Times below this many milliseconds read as dates before March 1973: a
// listing's times are far more likely seconds than that old.
constexpr uint64_t kEarliestLikelyMs = 100'000'000'000;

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
  // Such a bucket would parse, and the run fail later at a line that looks right.
  if (fields[1].ends_with('\r')) {
    FailAtLine("the line ends in CR (a listing's lines end in LF alone): " +
               Echo("bucket\t" + std::string(fields[1])));
  }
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
    AppendField(*dir_, fields[1], "path");
    objects_.clear();
    records_.clear();
    return true;
  }
  if (!dir_) return false;
  if (kind == "o" && fields.size() == 4) {
    const char type = EntryType(fields[1]);
    const TimestampMs time = Time(fields[2], type == CloudList::TransportRecord::DIR_TYPE);
    CloudUri uri = KeyUri(fields[3]);
    const std::string name(uri.Name());
    objects_.push_back(CloudList::MakeTransport(type, std::move(uri), name, "", 0, time));
    return true;
  }
  if (kind == "r" && fields.size() == 3) {
    const TimestampMs time = Time(fields[1], false);
    CloudUri uri = KeyUri(fields[2]);
    CheckLegacySidefile(uri, fields[2]);
    records_.push_back(CloudList::MakeTransport(CloudList::TransportRecord::FILE_TYPE,
                                                std::move(uri), "", "", 0, time));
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
CloudUri ListingReader::KeyUri(std::string_view key_field) {
  std::string text;
  text.reserve(bucket_dir_.size() + key_field.size());
  text += bucket_dir_;
  AppendField(text, key_field, "key");
  std::optional<CloudUri> uri = CloudUri::Parse(std::move(text));
  if (!uri) FailAtLine("not a key: " + Echo(key_field));
  return *std::move(uri);
}

void ListingReader::AppendField(std::string& out, std::string_view field, const char* what) {
  if (const size_t unknown = AppendUnescaped(out, field); unknown != std::string_view::npos)
      [[unlikely]] {
    WarnUnknownEscape(field, unknown, what);
  }
}

void ListingReader::WarnUnknownEscape(std::string_view field, size_t at, const char* what) {
  WarnRecurring(RecurringWarnings::UNKNOWN_ESCAPE, [&] {
    return "unknown escape \"" + Echo(field.substr(at, 2)) + "\" in the " + what + " \"" +
           Echo(field) + "\", read as \"" + Echo(field.substr(at + 1, 1)) + "\"";
  });
}

// Only "D" makes a directory entry.
char ListingReader::EntryType(std::string_view type_field) {
  if (type_field == "D") return CloudList::TransportRecord::DIR_TYPE;
  if (type_field != "F") [[unlikely]] {
    WarnRecurring(RecurringWarnings::ENTRY_TYPE, [&] {
      return "entry type \"" + Echo(type_field) + "\" is neither F nor D, read as F";
    });
  }
  return CloudList::TransportRecord::FILE_TYPE;
}

TimestampMs ListingReader::Time(std::string_view time_field, bool zero_allowed) {
  const ListingTime time = ReadTime(time_field);
  if (!time.decimal || time.ms < kEarliestLikelyMs) [[unlikely]] {
    WarnTime(time_field, time, zero_allowed);
  }
  return TimestampMs(time.ms);
}

void ListingReader::WarnTime(std::string_view time_field, const ListingTime& time,
                             bool zero_allowed) {
  if (!time.decimal) {
    WarnRecurring(RecurringWarnings::NOT_DECIMAL_TIME, [&] {
      return "time \"" + Echo(time_field) + "\" is not decimal digits, read as " +
             std::to_string(time.ms);
    });
  } else if (time.ms != 0 || !zero_allowed) {
    WarnRecurring(RecurringWarnings::EARLY_TIME, [&] {
      return "time \"" + Echo(time_field) +
             "\" is a date before 1973 in milliseconds: most likely seconds";
    });
  }
}

// A legacy sidefile that gives nothing is still listed to be deleted with
// the others: a name cut or changed on its way (trailing spaces stripped,
// which a name may end in) would lose its metadata without a word.
void ListingReader::CheckLegacySidefile(const CloudUri& uri, std::string_view key_field) {
  const AttributeCodec::FolderInPath folder = kPlannedFolders.FirstReserved(uri.Rest());
  if (folder.name != AttributeCodec::LEGACY_FOLDER ||
      !AttributeCodec::ReadsAsNothing(folder.below, kPlannedFolders)) {
    return;
  }
  WarnRecurring(RecurringWarnings::LEGACY_READ_AS_NOTHING, [&] {
    return "legacy sidefile \"" + Echo(key_field) +
           "\" reads as nothing (its name gives no metadata), yet is listed as legacy";
  });
}

void ListingReader::ShowFirst(RecurringWarnings::Kind kind, const std::string& message) {
  if (!reporter_) {
    WarnAtLine(message);
    return;
  }
  const uint64_t at = MessagesOffset();
  WarnAtLine(message);
  // A message that could not be written is not reported.
  if (const uint64_t end = MessagesOffset(); end > at) reporter_->Shown(kind, at, end - at);
}

uint64_t ListingReader::MessagesOffset() const {
  const off_t at = lseek(fileno(warning_out_), 0, SEEK_CUR);
  if (at < 0) {
    Fail(std::string("cannot report the warnings: the messages go to no file: ") +
         std::strerror(errno));
  }
  return static_cast<uint64_t>(at);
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
  if (reporter_) {
    reporter_->Counts(MessagesOffset(), recurring_);
  } else {
    std::fputs(recurring_.CountLines().c_str(), warning_out_);
  }
  if (dir_) Fail("no end after the directory \"" + Echo(*dir_) + "\"");
  // Lines printed outside the plans must reach the output too.
  Emit("");
  KeepUntilExit(objects_, records_);
}

}  // namespace sidefiles
