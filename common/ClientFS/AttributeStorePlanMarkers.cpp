#include "ClientFS/AttributeCodecMarkers.h"
#include "ClientFS/AttributeStoreMarkers.h"
#include "ClientFS/AttributeStorePlan.h"

#include <utility>
#include <vector>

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

// The keys of the directory's own marker in the legacy folder and in ".qb".
std::pair<std::string, std::string> OwnMarkerKeys(const ConversionState& state) {
  const CloudUriParts dir_parts = state.uri_parser.ParseUri(*state.dir_uri);
  return {KeyOf(state.stores.legacy_store.DirectoryMarker(dir_parts)),
          KeyOf(state.stores.qb_store.DirectoryMarker(dir_parts))};
}

// The keys of the sync-info object in the legacy folder and in ".qb".
std::pair<std::string, std::string> SyncInfoKeys(const ConversionState& state) {
  return {state.PlannedKey(state.stores.legacy_store.SyncInfoPaths(state.root).front()),
          state.PlannedKey(state.stores.qb_store.SyncInfoPaths(state.root).front())};
}

// Only the bucket root holds the sync-info object.
bool HoldsSyncInfo(const ConversionState& state) {
  return state.dir.empty();
}

void AddMarker(ConversionState& state, const std::string& from, const std::string& to) {
  if (ListedTime(state, from, false) && !ListedTime(state, to, true)) {
    state.plan.to_create.push_back(to);
    ++state.plan.markers;
  }
}

// The sync-info object is copied, not created: it has content.
void PlanSyncInfoCopy(ConversionState& state) {
  const auto [legacy_sync, qb_sync] = SyncInfoKeys(state);
  const std::optional<TimestampMs> legacy = ListedTime(state, legacy_sync, false);
  if (!legacy) return;
  const std::optional<TimestampMs> qb = ListedTime(state, qb_sync, true);
  if (!qb || *qb < *legacy) {
    state.plan.to_copy.emplace_back(legacy_sync, qb_sync);
    ++state.plan.markers;
  }
}

void PlanSubdirectoryMarkers(ConversionState& state) {
  const auto legacy_markers = LatestMarkers(*state.dir_uri, state.uri_parser,
                                            state.legacy_marker_records, state.legacy_folders);
  const auto qb_markers =
      LatestMarkers(*state.dir_uri, state.uri_parser, state.qb_marker_records, state.qb_folders);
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

void WatchMarkerKeys(ConversionState& state) {
  std::vector<std::pair<std::string, std::string>> keys = {OwnMarkerKeys(state)};
  if (HoldsSyncInfo(state)) keys.push_back(SyncInfoKeys(state));
  for (const auto& [legacy, qb] : keys) {
    WatchListedKey(state, legacy);
    WatchListedKey(state, qb);
  }
}

void PlanMarkers(ConversionState& state) {
  const auto [legacy_marker, qb_marker] = OwnMarkerKeys(state);
  AddMarker(state, legacy_marker, qb_marker);
  if (HoldsSyncInfo(state)) PlanSyncInfoCopy(state);
  PlanSubdirectoryMarkers(state);
}
