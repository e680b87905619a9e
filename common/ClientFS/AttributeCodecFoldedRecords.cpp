/*
 * Turns the flat records of the read path back into attribute records, one at a time or as a whole
 * map. Lookups binary-search the records, so they rely on the vector being sorted by record hash.
 * The map is filled in that same order.
 */
#include "ClientFS/AttributeCodecFoldedRecords.h"

#include <algorithm>

#include "ClientFS/AttributeCodecAttributeNames.h"

namespace AttributeCodec {
namespace {

// The four ACL bytes become a 4-character string only under their mask bit; otherwise the hash is
// empty.
std::string AclText(const FoldedRecord::AclBytes& bytes, bool given) {
  return given ? std::string(bytes.data(), bytes.size()) : std::string();
}

}  // namespace

std::string FoldedRecord::AclHash() const {
  return AclText(acl, mask & FILE_ACL_BIT);
}

std::string FoldedRecord::DefaultAclHash() const {
  return AclText(default_acl, mask & DEFAULT_ACL_BIT);
}

CommonCacheMetadataMap_Attributes FoldedRecord::ToAttributes() const {
  CommonCacheMetadataMap_Attributes attr;
  // Rows of tables carry no URI and leave the record's `first_uri` as constructed.
  if (first_uri != nullptr) attr.first_uri = *first_uri;
  attr.timestamp_nsec = timestamp_nsec;
  attr.attribs.st_mode = mode;
  attr.attribs.st_uid = uid;
  attr.attribs.st_gid = gid;
  attr.attribs.st_mtim = mtime;
  attr.attribs.st_ctim = ctime;
  attr.record_hash = hash.to_string();
  attr.acl_hash = AclHash();
  attr.default_acl_hash = DefaultAclHash();
  attr.mask = mask;
  attr.location_id = location_id;
  attr.persisted = CommonCacheMetadataMap_Attributes::LOADED;
  return attr;
}

const FoldedRecord* FindFolded(const FoldedRecords& records, const Hash128& hash) {
  // `lower_bound` needs `records` ascending by Hash128's own `<`; unsorted input can miss a
  // present record.
  const auto found = std::lower_bound(
      records.begin(), records.end(), hash,
      [](const FoldedRecord& record, const Hash128& h) { return record.hash < h; });
  // The candidate must also be equal, since `lower_bound` stops at the first record not less than
  // `hash`.
  return found != records.end() && found->hash == hash ? &*found : nullptr;
}

CommonCacheMetadataMap::AttributeMap ToAttributeMap(const FoldedRecords& records) {
  CommonCacheMetadataMap::AttributeMap map;
  // Ascending hash bytes: each record goes at the end.
  for (const FoldedRecord& record : records) {
    // Because the records arrive in ascending hash order, the end of the map is each new key's
    // place, so the hint avoids a search.
    map.emplace_hint(map.end(), record.hash.to_string(), record.ToAttributes());
  }
  return map;
}

}  // namespace AttributeCodec
