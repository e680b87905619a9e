#include "tools/sidefiles/ListingReader.h"

#include <cerrno>
#include <cstring>

#include "ClientFS/AttributeStoreConversion.h"
#include "tools/sidefiles/Fail.h"
#include "tools/sidefiles/ListingText.h"
#include "tools/sidefiles/PlanWriter.h"

namespace sidefiles {

void ListingReader::HandleLine(const std::string& line) {
  const std::vector<std::string> fields = Fields(line);
  if (HandleBucket(fields)) return;
  if (!bucket_) Fail("no bucket before: " + line);
  if (!HandleDirectoryLine(fields)) Fail("unexpected: " + line);
}

bool ListingReader::HandleBucket(const std::vector<std::string>& fields) {
  if (fields[0] != "bucket" || fields.size() != 2) return false;
  bucket_ = CloudUri::Parse(fields[1]);
  if (!bucket_) Fail("not a uri: " + fields[1]);
  // Keys are joined to this URI, while the planner splits them at the
  // bucket name: anything after the name would make the two disagree.
  if (!NamesOnlyABucket(parser_, *bucket_)) {
    Fail("not a bucket: " + fields[1] + " (name the bucket alone; keys carry the path)");
  }
  return true;
}

// The lines that need a bucket: "dir" always, "o", "r" and "end" only inside
// a directory. False for a line none of them accepts.
bool ListingReader::HandleDirectoryLine(const std::vector<std::string>& fields) {
  const std::string& kind = fields[0];
  if (kind == "dir" && fields.size() == 2) {
    dir_ = Unescape(fields[1]);
    objects_.clear();
    records_.clear();
    return true;
  }
  if (!dir_) return false;
  if (kind == "o" && fields.size() == 4) {
    const CloudUri uri = KeyUri(fields[3]);
    const char type = fields[1] == "D" ? CloudList::TransportRecord::DIR_TYPE
                                       : CloudList::TransportRecord::FILE_TYPE;
    objects_.push_back(CloudList::MakeTransport(type, uri, std::string(uri.Name()), "", 0,
                                                TimestampMs(ReadTime(fields[2]))));
    return true;
  }
  if (kind == "r" && fields.size() == 3) {
    records_.push_back(CloudList::MakeTransport(CloudList::TransportRecord::FILE_TYPE,
                                                KeyUri(fields[2]), "", "", 0,
                                                TimestampMs(ReadTime(fields[1]))));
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
CloudUri ListingReader::KeyUri(const std::string& key_field) const {
  std::string text = bucket_->AsDir().str();
  AppendUnescaped(text, key_field);
  std::optional<CloudUri> uri = CloudUri::Parse(text);
  if (!uri) Fail("not a key: " + key_field);
  return *std::move(uri);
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

void ListingReader::Finish() const {
  if (dir_) Fail("no end after the directory " + *dir_);
  // Lines printed outside the plans must reach the output too.
  Emit("");
}

}  // namespace sidefiles
