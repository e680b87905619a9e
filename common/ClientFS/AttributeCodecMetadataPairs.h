#pragma once

// An entry's POSIX attributes as user metadata of the object itself: key and
// value pairs whose key style follows the storage service's metadata schema.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ClientFS/CommonCacheAttributes.h"

namespace AttributeCodec {

enum AttributeToMetadataPairsSchema : uint32_t {
  s3 = 0,
  gs = 1,
  az = 2,
};

// Owner, group, mode (octal, with a leading '0'), atime (the later of ctime
// and mtime), ctime and mtime, then the ACL hashes that are set and not the
// removal marker. Numbers never follow the process locale. An unknown schema
// gives no pairs.
std::vector<std::pair<std::string, std::string>> AttributeToMetadataPairs(
    const CommonCacheMetadataMap_Attributes& attr, AttributeToMetadataPairsSchema schema);

}  // namespace AttributeCodec
