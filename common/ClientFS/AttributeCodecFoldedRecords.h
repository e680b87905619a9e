#pragma once

// What the read path gives for one object, kept flat: a directory of a
// million entries is read into a million of these rather than into map
// nodes with copied names and hashes.

#include <sys/types.h>

#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecHashes.h"
#include "ClientFS/CommonCacheAttributes.h"
#include "ClientFS/CommonCacheMetadataMap.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

// A time in 12 bytes, aligned to 4: a record's two times then take no
// padding. The times the read path reads keep their nanoseconds below a
// billion, so 32 bits hold them.
class PackedTime {
 public:
  PackedTime() = default;
  PackedTime(const timespec& time)
      : seconds_low_(uint32_t(uint64_t(time.tv_sec))),
        seconds_high_(uint32_t(uint64_t(time.tv_sec) >> 32)),
        nanoseconds_(uint32_t(time.tv_nsec)) {}

  operator timespec() const {
    return timespec{time_t(uint64_t(seconds_high_) << 32 | seconds_low_), long(nanoseconds_)};
  }

 private:
  uint32_t seconds_low_ = 0;
  uint32_t seconds_high_ = 0;
  uint32_t nanoseconds_ = 0;
};

struct FoldedRecord {
  static constexpr uint32_t NOT_GIVEN = 0xFFFFFFFF;
  using AclBytes = std::array<char, 4>;

  Hash128 hash;
  time_t timestamp_nsec = 0;
  // Points into the listing that was read; null for rows of tables.
  const CloudUri* first_uri = nullptr;
  PackedTime mtime{};
  PackedTime ctime{};
  mode_t mode = NOT_GIVEN;
  uid_t uid = NOT_GIVEN;
  gid_t gid = NOT_GIVEN;
  // Meaningful only under their mask bits.
  AclBytes acl{};
  AclBytes default_acl{};
  uint16_t location_id = 0;
  uint8_t mask = 0;

  // The ACL hashes as the attribute record holds them: empty unless given.
  std::string AclHash() const;
  std::string DefaultAclHash() const;
  // The attribute record of the object, as a loaded one.
  CommonCacheMetadataMap_Attributes ToAttributes() const;
};

// One record per object, in ascending order of the record hash's bytes.
using FoldedRecords = std::vector<FoldedRecord>;

// The record of `hash`, or null.
const FoldedRecord* FindFolded(const FoldedRecords& records, const Hash128& hash);

// The records as an attribute map keyed by the hash bytes.
CommonCacheMetadataMap::AttributeMap ToAttributeMap(const FoldedRecords& records);

}  // namespace AttributeCodec
