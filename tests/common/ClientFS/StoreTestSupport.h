#pragma once

// Listing records made from the names a store writes, so that a store's
// reading can be checked against its own writing.

#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeStoreLegacy.h"
#include "SidefileTestSupport.h"

namespace store_test {

inline void ListAll(CloudList::TransportRecordList& records, const std::vector<CloudUri>& names,
                    uint64_t time_ms) {
  EXPECT_FALSE(names.empty());
  for (const CloudUri& name : names) {
    records.push_back(CloudList::MakeTransport('F', name, "", "", 0, TimestampMs(time_ms)));
  }
}

inline void ListAll(CloudList::TransportRecordList& records, const std::vector<ObjectKey>& keys,
                    const std::string& bucket, uint64_t time_ms) {
  EXPECT_FALSE(keys.empty());
  for (const ObjectKey& key : keys) {
    records.push_back(sidefile_test::Listed(bucket + key.str(), time_ms));
  }
}

// An attribute record of the entry `key` (bucket-relative) owned by `uid`.
inline CommonCacheMetadataMap_Attributes OwnedBy(const std::string& key, uint32_t uid,
                                                 time_t time_sec) {
  CommonCacheMetadataMap_Attributes attr;
  attr.record_hash = Blake3Hasher::Hash(key.c_str(), 16);
  attr.timestamp_nsec = time_sec * 1000000000;
  attr.attribs.st_mode = 0640;
  attr.attribs.st_uid = uid;
  attr.attribs.st_gid = 0xFFFFFFFF;
  return attr;
}

}  // namespace store_test
