#include <ctime>
#include <vector>

#include "ClientFS/AttributeStorePlan.h"

namespace {

using Attributes = CommonCacheMetadataMap_Attributes;
using AclTexts = std::map<std::string, std::string>;

// Moves an ACL hash to the hash its text has in ".qb"; a hash whose text
// is not known stays as it is.
void RehashAcl(std::string& hash, const SidefileView& want, const LegacySidefileStore& qb_store,
               const CloudUriParts& acl_entry, AclTexts& acls) {
  if (hash.empty()) return;
  const auto text = want.acls.find(hash);
  if (text == want.acls.end()) return;
  hash = qb_store.AclHash(acl_entry, reinterpret_cast<const uint8_t*>(text->second.data()),
                          text->second.size());
  acls.emplace(hash, text->second);
}

bool QbReadsTheSame(const Attributes& wanted, const SidefileView& qb, const std::string& hash) {
  const auto found = qb.attrs.find(hash);
  return found != qb.attrs.end() && SameAttributes(wanted, found->second) &&
         wanted.acl_hash == found->second.acl_hash &&
         wanted.default_acl_hash == found->second.default_acl_hash;
}

}  // namespace

void TakeViews(ConversionState& state) {
  state.want =
      ViewThrough(state.stores.both, state.uri_parser, *state.dir_uri, state.entries, state.own);
  state.qb = ViewThrough(state.stores.qb_store, state.uri_parser, *state.dir_uri, state.entries,
                         state.qb_records);
}

AclTexts PlanAttributes(ConversionState& state) {
  const LegacySidefileStore& qb_store = state.stores.qb_store;
  // Every entry of the directory shares one sidefile folder, so one made-up
  // entry salts the ACL hashes of all of them.
  const CloudUriParts acl_entry = state.uri_parser.ParseUri(state.dir_uri->Join("dummy_entry"));
  std::map<time_t, std::vector<Attributes>> by_time;
  AclTexts acls;

  for (const auto& [hash, attr] : state.want.attrs) {
    if (!HasAttributes(hash, attr)) continue;
    Attributes wanted = attr;
    RehashAcl(wanted.acl_hash, state.want, qb_store, acl_entry, acls);
    RehashAcl(wanted.default_acl_hash, state.want, qb_store, acl_entry, acls);
    if (QbReadsTheSame(wanted, state.qb, hash)) continue;
    const time_t time = wanted.timestamp_nsec;
    by_time[time].push_back(std::move(wanted));
    ++state.plan.attributes;
  }

  // Records of one time share a partial consolidation.
  for (const auto& [time, group] : by_time) {
    for (const CloudUri& name : qb_store.AttributeNames(*state.folder, group, state.creds)) {
      state.plan.to_create.push_back(state.PlannedKey(name));
    }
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
