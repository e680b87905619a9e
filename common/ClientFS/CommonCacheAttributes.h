#pragma once

// The POSIX attributes of one object as its sidefiles describe them.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "ClientFS/CommonCacheRecordTypes.h"
#include "utils/io/CloudUri.h"

struct CommonCacheMetadataMap_Attributes {
  enum PersistenceState : uint32_t {
    NEED_WRITE = 0,
    WRITTEN_HOLD = 1,
    WRITTEN_HOLD_STEPS = 1,
    WRITTEN_DROP = 2,
    VALID = 128,
    LOADED = 129,
    WRITTEN = 130,
    INVALID = 192,
  };

  CommonCacheMetadataMap_Attributes() = default;
  CommonCacheMetadataMap_Attributes(const CommonCacheMetadataMap_Attributes&) = default;
  CommonCacheMetadataMap_Attributes(CommonCacheMetadataMap_Attributes&&) = default;
  // Both assignments take only the permission bits of the source's mode (see
  // SpDir_AttrFields); assigning a record to itself leaves it unchanged.
  CommonCacheMetadataMap_Attributes& operator=(const CommonCacheMetadataMap_Attributes& other);
  CommonCacheMetadataMap_Attributes& operator=(CommonCacheMetadataMap_Attributes&& other) noexcept;
  ~CommonCacheMetadataMap_Attributes() = default;

  std::optional<CloudUri> first_uri;
  // Nanoseconds since the epoch.
  time_t timestamp_nsec = 0;
  SpDir_AttrFields attribs;
  uid_t stored_uid = 0xFFFFFFFF;
  gid_t stored_gid = 0xFFFFFFFF;
  std::optional<CloudUri> object_path;
  // Raw bytes: 16 for the record hash, 4 for each ACL hash, when set.
  std::string record_hash;
  std::string acl_hash;
  std::string default_acl_hash;
  uint8_t mask = 0;
  uint8_t unused_write_mask = 0;
  uint16_t location_id = 0;
  PersistenceState persisted = NEED_WRITE;
  bool cloud_metadata_written = false;
  bool debugMe = false;

 private:
  void AssignScalars(const CommonCacheMetadataMap_Attributes& other);
};
