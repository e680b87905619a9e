#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeStorePlan.h"

namespace {

using AttributeCodec::FoldedRecord;
using AttributeCodec::FoldedRecords;
using AclTexts = std::map<std::string, std::string>;

// The ".qb" hashes of the ACL texts that `want` holds, each text hashed once.
class AclRehash {
 public:
  AclRehash(const FlatView& want, const LegacySidefileStore& qb_store, const CloudUriParts& entry)
      : want_(want), qb_store_(qb_store), entry_(entry) {}

  // Moves an ACL hash to the hash its text has in ".qb"; a hash whose text
  // is not known stays as it is.
  void Apply(FoldedRecord::AclBytes& hash, bool given) {
    if (!given) return;
    const std::string old_hash(hash.data(), hash.size());
    auto moved = moved_.find(old_hash);
    if (moved == moved_.end()) {
      const auto text = want_.acls.find(old_hash);
      if (text == want_.acls.end()) return;
      const std::string qb_hash = qb_store_.AclHash(
          entry_, reinterpret_cast<const uint8_t*>(text->second.data()), text->second.size());
      moved = moved_.emplace(old_hash, qb_hash).first;
      acls_.emplace(qb_hash, text->second);
    }
    std::copy_n(moved->second.begin(), std::min(moved->second.size(), hash.size()), hash.begin());
  }

  void Apply(FoldedRecord& record) {
    Apply(record.acl, record.mask & AttributeCodec::FILE_ACL_BIT);
    Apply(record.default_acl, record.mask & AttributeCodec::DEFAULT_ACL_BIT);
  }

  // Every text met, under its ".qb" hash.
  AclTexts TakeAcls() { return std::move(acls_); }

 private:
  const FlatView& want_;
  const LegacySidefileStore& qb_store_;
  const CloudUriParts& entry_;
  std::map<std::string, std::string> moved_;  // hash in `want` -> ".qb" hash
  AclTexts acls_;
};

bool QbReadsTheSame(const FoldedRecord& wanted, const FlatView& qb) {
  const FoldedRecord* found = AttributeCodec::FindFolded(qb.attrs, wanted.hash);
  return found != nullptr && SameAttributes(wanted, *found) &&
         wanted.AclHash() == found->AclHash() && wanted.DefaultAclHash() == found->DefaultAclHash();
}

// The record of `want` to write: ACL hashes moved to ".qb", and no source
// name, which names never tell.
FoldedRecord Wanted(const FoldedRecord& record, AclRehash& rehash) {
  FoldedRecord wanted = record;
  wanted.first_uri = nullptr;
  rehash.Apply(wanted);
  return wanted;
}

// The names of one time's records: a single record has names of its own;
// several share a partial consolidation, whose table is filled a record at a
// time rather than from a list of them all, which a large directory could
// not afford beside its views.
std::vector<CloudUri> GroupNames(const ConversionState& state, size_t count,
                                 const std::function<FoldedRecord(size_t)>& wanted) {
  const LegacySidefileStore& qb_store = state.stores.qb_store;
  if (count == 1) {
    return qb_store.AttributeNames(*state.folder, {wanted(0).ToAttributes()}, state.creds);
  }
  return qb_store.PartialConsolidationNames(
      *state.folder, AttributeCodec::ConsolidationFromRecords(count, wanted), state.creds);
}

}  // namespace

void TakeViews(ConversionState& state) {
  const DualSidefileStore& both = state.stores.both;
  const CloudUri& dir = *state.dir_uri;
  both.ParseSymlinks(state.link_records, state.want.symlinks, dir, false);
  state.legacy = both.ReadLegacy(state.uri_parser, state.own.list(), state.entries.list(), dir);
  // The ".qb" store of the dual store and the conversion's own one read
  // alike, so ".qb" is read once for both views.
  state.stores.qb_store.ParseSymlinks(state.qb_link_records, state.qb.symlinks, dir, false);
  DualSidefileStore::FolderReading qb =
      both.ReadQb(state.uri_parser, state.qb_records.list(), state.entries.list(), dir);
  both.MergeAcls(state.uri_parser, FirstAndNewest(state.legacy_records.list(), state.newest_legacy),
                 FirstAndNewest(state.qb_records.list(), state.newest_qb), state.legacy.acls,
                 qb.acls, state.want.acls, dir);
  // Merged with nothing, the legacy records are what clients read.
  state.want.attrs = qb.attrs.empty()
                         ? std::move(state.legacy.attrs)
                         : DualSidefileStore::MergeRecords(state.legacy.attrs, qb.attrs);
  state.qb.attrs = std::move(qb.attrs);
  state.qb.acls = std::move(qb.acls);
}

void ReleaseViews(ConversionState& state) {
  state.want = {};
  state.qb = {};
  state.legacy = {};
}

AclTexts PlanAttributes(ConversionState& state) {
  const LegacySidefileStore& qb_store = state.stores.qb_store;
  const FoldedRecords& want = state.want.attrs;
  // Every entry of the directory shares one sidefile folder, so one made-up
  // entry salts the ACL hashes of all of them.
  const CloudUriParts acl_entry = state.uri_parser.ParseUri(state.dir_uri->Join("dummy_entry"));
  AclRehash rehash(state.want, qb_store, acl_entry);
  // Times and positions in `want`, sorted apart from the records: sorting
  // positions that compare through a large `want` would miss the cache at
  // every comparison.
  struct Planned {
    time_t time;
    uint32_t position;
    auto operator<=>(const Planned&) const = default;
  };
  std::vector<Planned> planned;
  planned.reserve(want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    if (!HasAttributes(want[i])) continue;
    if (QbReadsTheSame(Wanted(want[i], rehash), state.qb)) continue;
    planned.push_back({want[i].timestamp_nsec, uint32_t(i)});
    ++state.plan.attributes;
  }

  // Records of one time share a partial consolidation; within a time they
  // keep the order of their hashes, which is the order of their positions.
  std::sort(planned.begin(), planned.end());
  for (auto first = planned.begin(); first != planned.end();) {
    const auto last =
        std::find_if(first, planned.end(), [&](const Planned& p) { return p.time != first->time; });
    const auto wanted = [&](size_t k) { return Wanted(want[first[k].position], rehash); };
    for (const CloudUri& name : GroupNames(state, size_t(last - first), wanted)) {
      state.plan.to_create.push_back(state.PlannedKey(name));
    }
    first = last;
  }
  return rehash.TakeAcls();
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
