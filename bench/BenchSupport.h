#pragma once

// The directory that the read-path and merge benchmarks work on: n listed
// files whose attribute records have the spread of a real directory, stored
// as single-attribute sidefiles or as one directory consolidation in ".qb".

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodec.h"
#include "tools/sidefiles/BucketParser.h"

namespace bench_support {

constexpr size_t SPLIT_AT = 250;
constexpr size_t MAX_PATH = 1015;
inline const std::string BUCKET = "s3://bucket/";
inline const std::string DIR = "some/directory/";
inline const std::string FOLDER = DIR + ".qb/";
inline const AttributeCodec::SidefileFolders QB{AttributeCodec::QB_FOLDER, true};

inline CloudList::TransportRecordPtr Listed(const std::string& key, uint64_t time_ms) {
  return CloudList::MakeTransport('F', CloudUri::Parse(BUCKET + key).value(), "", "", 0,
                                  TimestampMs(time_ms));
}

struct Directory {
  CloudList::TransportRecordList entries;
  CloudList::TransportRecordList sidefiles;
};

// The files file-0 to file-(n-1), listed before any of their sidefiles.
inline Directory Entries(size_t n) {
  Directory directory;
  for (size_t i = 0; i < n; ++i) {
    directory.entries.push_back(Listed(DIR + "file-" + std::to_string(i), 1690000000000));
  }
  return directory;
}

// File i's record: one of a few owners, a change time within the year before
// `changed_before_sec`, every field but the ACLs.
inline CommonCacheMetadataMap_Attributes Record(size_t i, std::mt19937_64& random,
                                                time_t changed_before_sec) {
  using namespace AttributeCodec;
  const std::string key = DIR + "file-" + std::to_string(i);
  CommonCacheMetadataMap_Attributes record;
  record.record_hash = Blake3Hasher::Hash(key.c_str(), 16);
  record.mask = MODE_BIT | USER_BIT | GROUP_BIT | CTIME_BIT | MTIME_BIT;
  record.attribs.st_mode = 0100644;
  record.attribs.st_uid = uint32_t(1000 + random() % 20);
  record.attribs.st_gid = uint32_t(100 + random() % 5);
  record.attribs.st_ctim = {changed_before_sec - time_t(random() % 31536000),
                            long(random() % 1000)};
  record.attribs.st_mtim = {record.attribs.st_ctim.tv_sec - time_t(random() % 1000), 0};
  record.timestamp_nsec = record.attribs.st_ctim.tv_sec * 1000000000LL;
  return record;
}

inline void AddSingle(Directory& directory, const CommonCacheMetadataMap_Attributes& record,
                      uint64_t listed_ms) {
  for (const auto& [hash_dir, part] : AttributeCodec::detail::StatsToFilenamesSalted(
           record, FOLDER.size(), SPLIT_AT, MAX_PATH, false, AttributeCodec::Base32,
           1700000000000)) {
    directory.sidefiles.push_back(Listed(FOLDER + hash_dir + part, listed_ms));
  }
}

// One directory consolidation of `records` made at `time_sec`, its hashes
// truncated against the directory's entries.
inline void AddConsolidation(Directory& directory,
                             const std::vector<CommonCacheMetadataMap_Attributes>& records,
                             time_t time_sec) {
  using namespace AttributeCodec;
  auto table = ConsolidationFromAttributes(records);
  table->timestamp_sec = time_sec;
  if (table->TruncateHashes(sidefiles::BucketParser(), directory.entries) ==
      ConsolidatedAttributes::TRUNCATE_FAILED) {
    std::abort();
  }
  std::vector<std::string> names;
  if (!AppendConsolidationFiles(FOLDER + "M/", table, names, SPLIT_AT, MAX_PATH, Base32)) {
    std::abort();
  }
  for (const std::string& name : names) {
    directory.sidefiles.push_back(Listed(name, uint64_t(time_sec) * 1000));
  }
}

}  // namespace bench_support
