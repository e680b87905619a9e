#pragma once

// Attribute records with the shape of a real directory: a few owners and
// groups, two modes, change times scattered over a year. Their columns
// compress well, so a consolidation of many of them spans several blocks
// whose later ones refer back into earlier ones.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/CommonCacheAttributes.h"

namespace records_test {

inline std::vector<CommonCacheMetadataMap_Attributes> DirectoryRecords(size_t n, uint64_t seed) {
  using namespace AttributeCodec;
  std::mt19937_64 random(seed);
  std::vector<CommonCacheMetadataMap_Attributes> records(n);
  for (auto& record : records) {
    record.record_hash = std::string(16, '\0');
    for (char& c : record.record_hash) c = static_cast<char>(random());
    record.mask = MODE_BIT | USER_BIT | GROUP_BIT | CTIME_BIT | MTIME_BIT;
    record.attribs.st_mode = random() % 2 ? 0644 : 0755;
    record.attribs.st_uid = static_cast<uid_t>(1000 + random() % 3);
    record.attribs.st_gid = static_cast<gid_t>(100 + random() % 3);
    record.attribs.st_ctim = {static_cast<time_t>(1690000000 + random() % 31536000),
                              static_cast<long>(random() % 1000000000)};
    record.attribs.st_mtim = {record.attribs.st_ctim.tv_sec - static_cast<time_t>(random() % 5000),
                              0};
    record.timestamp_nsec = record.attribs.st_ctim.tv_sec * 1000000000;
  }
  return records;
}

}  // namespace records_test
