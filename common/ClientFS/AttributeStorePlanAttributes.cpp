#include <algorithm>
#include <ctime>
#include <vector>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeStorePlan.h"

namespace {

using AttributeCodec::FoldedRecord;
using AclTexts = std::map<std::string, std::string>;

// Moves an ACL hash to the hash its text has in ".qb"; a hash whose text
// is not known stays as it is.
void RehashAcl(FoldedRecord::AclBytes& hash, bool given, const FlatView& want,
               const LegacySidefileStore& qb_store, const CloudUriParts& acl_entry,
               AclTexts& acls) {
  if (!given) return;
  const auto text = want.acls.find(std::string(hash.data(), hash.size()));
  if (text == want.acls.end()) return;
  const std::string qb_hash = qb_store.AclHash(
      acl_entry, reinterpret_cast<const uint8_t*>(text->second.data()), text->second.size());
  std::copy_n(qb_hash.begin(), std::min(qb_hash.size(), hash.size()), hash.begin());
  acls.emplace(qb_hash, text->second);
}

bool QbReadsTheSame(const FoldedRecord& wanted, const FlatView& qb) {
  const FoldedRecord* found = AttributeCodec::FindFolded(qb.attrs, wanted.hash);
  return found != nullptr && SameAttributes(wanted, *found) &&
         wanted.AclHash() == found->AclHash() && wanted.DefaultAclHash() == found->DefaultAclHash();
}

}  // namespace

void TakeViews(ConversionState& state) {
  const DualSidefileStore& both = state.stores.both;
  const CloudUri& dir = *state.dir_uri;
  // Clients see the links that the legacy store finds among every record.
  both.ParseSymlinks(state.own, state.want.symlinks, dir, false);
  state.legacy = both.ReadLegacy(state.uri_parser, state.own, state.entries, dir);
  // The ".qb" store of the dual store and the conversion's own one read
  // alike, so ".qb" is read once for both views.
  state.stores.qb_store.ParseSymlinks(state.qb_records, state.qb.symlinks, dir, false);
  DualSidefileStore::FolderReading qb =
      both.ReadQb(state.uri_parser, state.qb_records, state.entries, dir);
  both.MergeAcls(state.uri_parser, state.legacy_records, state.qb_records, state.legacy.acls,
                 qb.acls, state.want.acls, dir);
  state.legacy_in_want = qb.attrs.empty();
  // Merged with nothing, the legacy records are what clients read.
  state.want.attrs = state.legacy_in_want
                         ? std::move(state.legacy.attrs)
                         : DualSidefileStore::MergeRecords(state.legacy.attrs, qb.attrs);
  state.qb.attrs = std::move(qb.attrs);
  state.qb.acls = std::move(qb.acls);
}

AclTexts PlanAttributes(ConversionState& state) {
  const LegacySidefileStore& qb_store = state.stores.qb_store;
  // Every entry of the directory shares one sidefile folder, so one made-up
  // entry salts the ACL hashes of all of them.
  const CloudUriParts acl_entry = state.uri_parser.ParseUri(state.dir_uri->Join("dummy_entry"));
  std::vector<FoldedRecord> planned;
  AclTexts acls;

  for (const FoldedRecord& record : state.want.attrs) {
    if (!HasAttributes(record)) continue;
    FoldedRecord wanted = record;
    // Names never tell where a record was read from.
    wanted.first_uri = nullptr;
    RehashAcl(wanted.acl, wanted.mask & AttributeCodec::FILE_ACL_BIT, state.want, qb_store,
              acl_entry, acls);
    RehashAcl(wanted.default_acl, wanted.mask & AttributeCodec::DEFAULT_ACL_BIT, state.want,
              qb_store, acl_entry, acls);
    if (QbReadsTheSame(wanted, state.qb)) continue;
    planned.push_back(wanted);
    ++state.plan.attributes;
  }

  // Records of one time share a partial consolidation; within a time they
  // keep the order of their hashes.
  std::stable_sort(planned.begin(), planned.end(),
                   [](const FoldedRecord& a, const FoldedRecord& b) {
                     return a.timestamp_nsec < b.timestamp_nsec;
                   });
  std::vector<CommonCacheMetadataMap_Attributes> group;
  for (auto first = planned.begin(); first != planned.end();) {
    const auto last = std::find_if(first, planned.end(), [&first](const FoldedRecord& r) {
      return r.timestamp_nsec != first->timestamp_nsec;
    });
    group.clear();
    for (auto record = first; record != last; ++record) group.push_back(record->ToAttributes());
    for (const CloudUri& name : qb_store.AttributeNames(*state.folder, group, state.creds)) {
      state.plan.to_create.push_back(state.PlannedKey(name));
    }
    first = last;
  }
  return acls;
}

void PlanAcls(ConversionState& state, const AclTexts& acls) {
  for (const auto& [hash, text] : acls) {
    const auto held = state.qb.acls.find(hash);
    if (held != state.qb.acls.end() && held->second == text) continue;
    for (const CloudUri& name :
         state.stores.qb_store.AclNames(*state.folder, hash, text, state.creds)) {
      state.plan.to_create.push_back(state.PlannedKey(name));
    }
    ++state.plan.acls;
  }
}
