#include "ClientFS/AttributeCodecMetadataPairs.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <string_view>

namespace AttributeCodec {
namespace {

// In the order the pairs are produced.
enum MetadataKey { OWNER, GROUP, PERMISSIONS, ATIME, CTIME, MTIME, POSIX_ACL, POSIX_ACL_DEFAULT };
using MetadataKeys = std::array<const char*, 8>;

constexpr MetadataKeys LOWER_CASE_KEYS = {
    "tamo-owner", "tamo-group", "tamo-permissions", "tamo-atime",
    "tamo-ctime", "tamo-mtime", "tamo-posix-acl",   "tamo-posix-acl-default",
};
constexpr MetadataKeys MIXED_CASE_KEYS = {
    "TamoOwner", "TamoGroup", "TamoPermissions", "TamoATime",
    "TamoCTime", "TamoMTime", "TamoPosixAcl",    "TamoPosixAclDefault",
};

// An ACL hash with these bytes marks a removed ACL, not a hash to publish.
constexpr std::string_view REMOVED_ACL_HASH = "RMVD";

constexpr int64_t NANOS_PER_SECOND = 1'000'000'000;

// Times are compared and written through their total in 128 bits, so that
// times before the epoch keep their sign and out-of-range nanoseconds carry
// into the seconds.
__int128 TotalNanos(const timespec& time) {
  return static_cast<__int128>(time.tv_sec) * NANOS_PER_SECOND + time.tv_nsec;
}

// The time in nanoseconds since the epoch: seconds, then the nanoseconds as
// nine digits, then "ns".
std::string TimeText(const timespec& time) {
  const __int128 total = TotalNanos(time);
  const bool before_epoch = total < 0;
  const unsigned __int128 magnitude =
      before_epoch ? -static_cast<unsigned __int128>(total) : static_cast<unsigned __int128>(total);
  const auto seconds = static_cast<uint64_t>(magnitude / NANOS_PER_SECOND);
  const auto nanos = static_cast<uint32_t>(magnitude % NANOS_PER_SECOND);
  return fmt::format("{}{}{:09}ns", before_epoch ? "-" : "", seconds, nanos);
}

bool PublishesAclHash(const std::string& hash) {
  return !hash.empty() && hash != REMOVED_ACL_HASH;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> AttributeToMetadataPairs(
    const CommonCacheMetadataMap_Attributes& attr, AttributeToMetadataPairsSchema schema) {
  if (schema != s3 && schema != gs && schema != az) {
    return {};
  }
  const MetadataKeys& keys = schema == az ? MIXED_CASE_KEYS : LOWER_CASE_KEYS;
  const SpDir_AttrFields& stat = attr.attribs;
  // atime is not kept apart: the later of ctime and mtime stands for it.
  const timespec& atime =
      TotalNanos(stat.st_ctim) > TotalNanos(stat.st_mtim) ? stat.st_ctim : stat.st_mtim;

  // fmt ignores the locale unless asked, so no grouping or other digits creep
  // in from the process locale.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {keys[OWNER], fmt::format("{}", stat.st_uid)},
      {keys[GROUP], fmt::format("{}", stat.st_gid)},
      {keys[PERMISSIONS], fmt::format("0{:o}", stat.st_mode)},
      {keys[ATIME], TimeText(atime)},
      {keys[CTIME], TimeText(stat.st_ctim)},
      {keys[MTIME], TimeText(stat.st_mtim)},
  };
  if (PublishesAclHash(attr.acl_hash)) {
    pairs.emplace_back(keys[POSIX_ACL], attr.acl_hash);
  }
  if (PublishesAclHash(attr.default_acl_hash)) {
    pairs.emplace_back(keys[POSIX_ACL_DEFAULT], attr.default_acl_hash);
  }
  return pairs;
}

}  // namespace AttributeCodec
