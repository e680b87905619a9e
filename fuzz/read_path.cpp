// A directory's sidefile listing made of untrusted names: the payload
// gathering and the whole read path must read what they can and skip the
// rest, without crashing. The first byte picks the folder; each following
// line is a name below it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "ClientFS/AttributeCodecPayloadGathering.h"
#include "ClientFS/AttributeCodecReadPath.h"
#include "tools/sidefiles/BucketParser.h"

namespace {

using sidefiles::BucketParser;

CloudList::TransportRecordPtr Record(const std::string& uri, uint64_t time_ms, char type) {
  const std::optional<CloudUri> parsed = CloudUri::Parse(uri);
  if (!parsed) return nullptr;
  return CloudList::MakeTransport(type, *parsed, "", "", 0, TimestampMs(time_ms));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const AttributeCodec::SidefileFolders folders =
      data[0] & 1 ? AttributeCodec::SidefileFolders{AttributeCodec::QB_FOLDER, true}
                  : AttributeCodec::LegacyFolders;
  const std::string folder = "s3://bk/d/" + std::string(folders.name) + "/";
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  CloudList::TransportRecordList stat_records;
  uint64_t time_ms = 1700000000000;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (auto record = Record(folder + std::string(text.substr(start, end - start)), time_ms, 'F')) {
      stat_records.push_back(std::move(record));
    }
    time_ms += 1000;
    start = end + 1;
  }
  const CloudList::TransportRecordList entries = {Record("s3://bk/d/f", 1600000000000, 'F'),
                                                  Record("s3://bk/d/g", 1600000000000, 'F'),
                                                  Record("s3://bk/d/sub/", 1600000000000, 'D')};

  std::map<std::string, AttributeCodec::PayloadInfo> singles, partials;
  std::map<std::string, AttributeCodec::AclPayloadInfo> acls;
  std::set<CloudUri> to_delete, merged;
  AttributeCodec::TraceErrors errors;
  AttributeCodec::ComputePayloadFromRecords(stat_records, singles, acls, partials, &to_delete,
                                            &merged, &errors, folders);

  std::map<std::string, std::string> acl_out;
  CloudList::TransportRecordList links;
  AttributeCodec::ParseTraceMap trace;
  AttributeCodec::ParseRecords(BucketParser(), stat_records, entries, acl_out, links, "d/", &trace,
                               &errors, folders);
  return 0;
}
