/*
 * Implements the two assignments of the attribute record: each copies or moves the five string and
 * optional members itself, then hands every scalar member to AssignScalars, so both assignments
 * share one list of scalar fields.
 */
#include "ClientFS/CommonCacheAttributes.h"

#include <utility>

// The defaulted constructors copy every member, but the assignments copy only what is listed here
// and in them, so a new scalar field must be added here.
void CommonCacheMetadataMap_Attributes::AssignScalars(
    const CommonCacheMetadataMap_Attributes& other) {
  timestamp_nsec = other.timestamp_nsec;
  // This goes through SpDir_AttrFields' assignment: a destination mode of 0x41ED with a source of
  // 0x81A4 keeps type bits 0x4000 and takes 0x1A4, giving 0x41A4.
  attribs = other.attribs;
  stored_uid = other.stored_uid;
  stored_gid = other.stored_gid;
  mask = other.mask;
  unused_write_mask = other.unused_write_mask;
  location_id = other.location_id;
  persisted = other.persisted;
  cloud_metadata_written = other.cloud_metadata_written;
  debugMe = other.debugMe;
}

CommonCacheMetadataMap_Attributes& CommonCacheMetadataMap_Attributes::operator=(
    const CommonCacheMetadataMap_Attributes& other) {
  if (this == &other) return *this;
  first_uri = other.first_uri;
  object_path = other.object_path;
  record_hash = other.record_hash;
  acl_hash = other.acl_hash;
  default_acl_hash = other.default_acl_hash;
  AssignScalars(other);
  return *this;
}

CommonCacheMetadataMap_Attributes& CommonCacheMetadataMap_Attributes::operator=(
    CommonCacheMetadataMap_Attributes&& other) noexcept {
  // Moving from itself would empty the strings.
  if (this == &other) return *this;
  first_uri = std::move(other.first_uri);
  object_path = std::move(other.object_path);
  record_hash = std::move(other.record_hash);
  acl_hash = std::move(other.acl_hash);
  default_acl_hash = std::move(other.default_acl_hash);
  // The scalars are copied, not moved, so other keeps them while its strings are left valid but
  // unspecified.
  AssignScalars(other);
  return *this;
}
