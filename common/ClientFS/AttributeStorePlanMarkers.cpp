#include "ClientFS/AttributeCodecMarkers.h"
#include "ClientFS/AttributeStoreMarkers.h"
#include "ClientFS/AttributeStorePlan.h"

namespace {

// A marker of a subdirectory lies in its parent's folder, so only entries
// directly below the directory get one here.
bool DirectlyBelow(const CloudUri& entry, const CloudUri& dir) {
  const std::optional<ObjectKey> key = entry.KeyBelow(dir);
  if (!key) return false;
  std::string_view name = key->str();
  if (name.ends_with('/')) name.remove_suffix(1);
  return !name.empty() && name.find('/') == std::string_view::npos;
}

void AddMarker(ConversionState& state, const std::string& from, const std::string& to) {
  if (ListedTime(state, state.legacy_records.list(), from) &&
      !ListedTime(state, state.qb_records.list(), to)) {
    state.plan.to_create.push_back(to);
    ++state.plan.markers;
  }
}

// The sync-info object is copied, not created: it has content.
void PlanSyncInfoCopy(ConversionState& state) {
  const std::string legacy_sync =
      state.PlannedKey(state.stores.legacy_store.SyncInfoPaths(state.root).front());
  const std::string qb_sync =
      state.PlannedKey(state.stores.qb_store.SyncInfoPaths(state.root).front());
  const std::optional<TimestampMs> legacy =
      ListedTime(state, state.legacy_records.list(), legacy_sync);
  if (!legacy) return;
  const std::optional<TimestampMs> qb = ListedTime(state, state.qb_records.list(), qb_sync);
  if (!qb || *qb < *legacy) {
    state.plan.to_copy.emplace_back(legacy_sync, qb_sync);
    ++state.plan.markers;
  }
}

void PlanSubdirectoryMarkers(ConversionState& state) {
  const auto legacy_markers = LatestMarkers(*state.dir_uri, state.uri_parser,
                                            state.legacy_records.list(), state.legacy_folders);
  const auto qb_markers =
      LatestMarkers(*state.dir_uri, state.uri_parser, state.qb_records.list(), state.qb_folders);
  const size_t split_at = SplitAt(state.creds);
  for (const CloudList::TransportRecordPtr& entry : state.entries.list()) {
    if (!entry->IsDir() || !DirectlyBelow(entry->Uri(), *state.dir_uri)) continue;
    const CloudUriParts sub = state.uri_parser.ParseUri(entry->Uri());
    CloudUriParts legacy_positive, legacy_negative, qb_positive, qb_negative;
    if (AttributeCodec::EncodedDirMarkers(sub, legacy_positive, legacy_negative, split_at,
                                          state.legacy_folders) != 0 ||
        AttributeCodec::EncodedDirMarkers(sub, qb_positive, qb_negative, split_at,
                                          state.qb_folders) != 0) {
      continue;
    }
    // Whatever its sign, a ".qb" marker already says what the folder needs.
    if (qb_markers.contains(qb_positive.key.substr(1))) continue;
    const auto legacy = legacy_markers.find(legacy_positive.key.substr(1));
    if (legacy == legacy_markers.end()) continue;
    state.plan.to_create.push_back(KeyOf(legacy->second.is_positive ? qb_positive : qb_negative));
    ++state.plan.markers;
  }
}

}  // namespace

void PlanMarkers(ConversionState& state) {
  const CloudUriParts dir_parts = state.uri_parser.ParseUri(*state.dir_uri);
  AddMarker(state, KeyOf(state.stores.legacy_store.DirectoryMarker(dir_parts)),
            KeyOf(state.stores.qb_store.DirectoryMarker(dir_parts)));
  if (state.dir.empty()) PlanSyncInfoCopy(state);
  PlanSubdirectoryMarkers(state);
}
