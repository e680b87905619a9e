#include <algorithm>
#include <string_view>

#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeStorePlan.h"

namespace {

// A planned object must lie in this directory's own ".qb" folder: anywhere
// else it would change another directory, or the legacy folder.
bool InOwnQbFolder(const ConversionState& state, const CloudUri& uri) {
  return uri.StartsWith(*state.folder) && AttributeCodec::InQbFolder(uri.Rest());
}

// The planned objects as listing records, and apart those of them that
// hold links: links are read from a few records, not from a million.
struct Created {
  CloudList::TransportRecordList records;
  CloudList::TransportRecordList links;
  CloudList::TransportRecordPtr newest;
};

// Fills `created`; false, with the error set, at the first key that may not
// be created. Each key is lent to its record's URI, whose text is the root
// followed by the key, until ReturnKeys: a large directory's planned keys
// are not held twice while it is read again.
bool SimulateCreation(ConversionState& state, Created& created) {
  const TimestampMs now(uint64_t(AttributeCodec::Now().tv_sec) * 1000);
  created.records.reserve(state.plan.to_create.size());
  for (std::string& key : state.plan.to_create) {
    std::optional<CloudUri> uri = CloudUri::Parse(state.root.str() + key);
    if (!uri || !InOwnQbFolder(state, *uri)) {
      state.plan.error = "a record outside .qb: " + key;
      return false;
    }
    const bool link = state.stores.both.IsSymlinkRecord(*uri);
    created.records.push_back(CloudList::MakeTransport('F', std::move(*uri), "", "", 0, now));
    if (link) created.links.push_back(created.records.back());
    created.newest = Newer(created.newest, created.records.back());
    std::string().swap(key);
  }
  return true;
}

// Gives the keys lent by SimulateCreation back to the plan, each record
// released once its key is back.
void ReturnKeys(ConversionState& state, Created& created) {
  created.links.clear();
  created.newest.reset();
  const size_t root_size = state.root.str().size();
  for (size_t i = 0; i < created.records.size(); ++i) {
    state.plan.to_create[i] = created.records[i]->Uri().str().substr(root_size);
    created.records[i].reset();
  }
}

CloudList::TransportRecordList Joined(const CloudList::TransportRecordList& listed,
                                      const CloudList::TransportRecordList& created) {
  CloudList::TransportRecordList joined;
  joined.reserve(listed.size() + created.size());
  joined.insert(joined.end(), listed.begin(), listed.end());
  joined.insert(joined.end(), created.begin(), created.end());
  return joined;
}

// Whether the legacy store's reading of the records is left as it was by
// the planned objects: it reads only paths with a legacy-folder component.
bool LeavesLegacyReading(const CloudList::TransportRecordList& created) {
  return std::none_of(created.begin(), created.end(), [](const CloudList::TransportRecordPtr& r) {
    return AttributeCodec::FolderPosition(r->Uri().Rest(), AttributeCodec::LEGACY_FOLDER) !=
           std::string_view::npos;
  });
}

// The directory as clients would read it from both folders once the
// planned objects exist: the legacy reading merged with ".qb"'s new one.
FlatView ViewThroughBoth(const ConversionState& state,
                         const CloudList::TransportRecordList& qb_written, const Created& created,
                         const FlatView& qb_after) {
  const DualSidefileStore& both = state.stores.both;
  const CloudUri& dir = *state.dir_uri;
  FlatView view;
  both.ParseSymlinks(Joined(state.link_records, created.links), view.symlinks, dir, false);
  const CloudList::TransportRecordList legacy_read =
      FirstAndNewest(state.legacy_records.list(), state.newest_legacy);
  const CloudList::TransportRecordList qb_read =
      FirstAndNewest(qb_written, Newer(state.newest_qb, created.newest));
  if (LeavesLegacyReading(created.records)) {
    both.MergeAcls(state.uri_parser, legacy_read, qb_read, state.legacy.acls, qb_after.acls,
                   view.acls, dir);
    view.attrs = DualSidefileStore::MergeRecords(state.LegacyAttrs(), qb_after.attrs);
  } else {
    const DualSidefileStore::FolderReading legacy = both.ReadLegacy(
        state.uri_parser, Joined(state.own.list(), created.records), state.entries.list(), dir);
    both.MergeAcls(state.uri_parser, legacy_read, qb_read, legacy.acls, qb_after.acls, view.acls,
                   dir);
    view.attrs = DualSidefileStore::MergeRecords(legacy.attrs, qb_after.attrs);
  }
  return view;
}

// The directory as ".qb" alone would read it.
FlatView ViewThroughQb(const ConversionState& state,
                       const CloudList::TransportRecordList& qb_written, const Created& created) {
  const LegacySidefileStore& qb_store = state.stores.qb_store;
  FlatView view;
  qb_store.ParseSymlinks(Joined(state.qb_link_records, created.links), view.symlinks,
                         *state.dir_uri, false);
  view.attrs = qb_store.ReadFolded(state.uri_parser, qb_written, state.entries.list(), view.acls,
                                   *state.dir_uri);
  return view;
}

}  // namespace

void VerifyPlan(ConversionState& state) {
  SidefileConversion& plan = state.plan;
  // With nothing to create, ".qb" must already read as both folders do; a
  // planned copy of the sync-info object changes no attribute.
  if (plan.to_create.empty()) {
    plan.error = FlatDifference(state.want, state.qb);
    return;
  }
  Created created;
  if (SimulateCreation(state, created)) {
    const CloudList::TransportRecordList qb_written =
        Joined(state.qb_records.list(), created.records);
    const FlatView qb_after = ViewThroughQb(state, qb_written, created);
    plan.error = FlatDifference(state.want, ViewThroughBoth(state, qb_written, created, qb_after));
    if (plan.error.empty()) plan.error = FlatDifference(state.want, qb_after);
  }
  ReturnKeys(state, created);
  if (!plan.error.empty()) {
    plan.error =
        "converting " + state.root.str() + state.dir + " would change what it reads: " + plan.error;
  }
}
