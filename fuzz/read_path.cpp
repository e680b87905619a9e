// A directory's sidefile listing made of untrusted names: the payload
// gathering and the whole read path must read what they can and skip the
// rest, without crashing. The first byte picks the folder (bit 0) and
// whether a partial consolidation comes first (bit 1): then the next four
// bytes give its entry count (up to 30,000, so that its compressed columns
// may span many blocks) and the seed of its records, and when the listing
// holds nothing else, every record must read back as it was written. Each
// following line is a name below the folder.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadGathering.h"
#include "ClientFS/AttributeCodecReadPath.h"
#include "support/DirectoryRecords.h"
#include "tools/sidefiles/BucketParser.h"

namespace {

using sidefiles::BucketParser;

CloudList::TransportRecordPtr Record(const std::string& uri, uint64_t time_ms, char type) {
  const std::optional<CloudUri> parsed = CloudUri::Parse(uri);
  if (!parsed) return nullptr;
  return CloudList::MakeTransport(type, *parsed, "", "", 0, TimestampMs(time_ms));
}

constexpr size_t MAX_WRITTEN_ENTRIES = 30000;

bool ReadsAsWritten(const CommonCacheMetadataMap_Attributes& got,
                    const CommonCacheMetadataMap_Attributes& want) {
  const auto times = [](const CommonCacheMetadataMap_Attributes& r) {
    return std::make_tuple(r.attribs.st_ctim.tv_sec, r.attribs.st_ctim.tv_nsec,
                           r.attribs.st_mtim.tv_sec, r.attribs.st_mtim.tv_nsec);
  };
  return got.mask == want.mask && (got.attribs.st_mode & 07777) == want.attribs.st_mode &&
         got.attribs.st_uid == want.attribs.st_uid && got.attribs.st_gid == want.attribs.st_gid &&
         times(got) == times(want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const AttributeCodec::SidefileFolders folders =
      data[0] & 1 ? AttributeCodec::SidefileFolders{AttributeCodec::QB_FOLDER, true}
                  : AttributeCodec::LegacyFolders;
  const std::string folder = "s3://bk/d/" + std::string(folders.name) + "/";
  std::vector<CommonCacheMetadataMap_Attributes> written;
  size_t skip = 1;
  if ((data[0] & 2) && size >= 5) {
    written = records_test::DirectoryRecords(
        (size_t(data[1]) << 8 | data[2]) % (MAX_WRITTEN_ENTRIES + 1), data[3] << 8 | data[4]);
    skip = 5;
  }
  const std::string_view text(reinterpret_cast<const char*>(data) + skip, size - skip);

  CloudList::TransportRecordList stat_records;
  uint64_t time_ms = 1700000000000;
  for (const std::string& name : AttributeCodec::StatsToPartialConsolidationFilenames(
           written, folder, 250, 1015, false, folders.WriteAlphabet())) {
    stat_records.push_back(Record(name, time_ms, 'F'));
  }
  const bool only_written = !written.empty() && text.empty();
  for (size_t start = 0; start <= text.size() && !only_written;) {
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
  // The trace lists every part of a payload for each of its rows: not for
  // the written consolidation, whose rows and parts run into the thousands.
  const AttributeCodec::AttributeMap read =
      AttributeCodec::ParseRecords(BucketParser(), stat_records, entries, acl_out, links, "d/",
                                   written.empty() ? &trace : nullptr, &errors, folders);
  if (only_written) {
    for (const CommonCacheMetadataMap_Attributes& want : written) {
      const auto got = read.find(want.record_hash);
      if (got == read.end() || !ReadsAsWritten(got->second, want)) std::abort();
    }
  }
  return 0;
}
