// Folder maintenance of the dual store: the written folder is consolidated
// as far as what both folders read together allows, and its markers decide;
// the other folder's immediate deletions and its markers are taken into
// account.

#include <algorithm>
#include <iterator>

#include "ClientFS/AttributeCodecMarkerResolution.h"
#include "ClientFS/AttributeCodecMarkers.h"
#include "ClientFS/AttributeStoreDual.h"
#include "ClientFS/AttributeStoreDualCheck.h"
#include "ClientFS/AttributeStoreMarkers.h"
#include "ClientFS/Logging.h"

namespace {

using MarkerMap = std::map<std::string, AttributeCodec::MarkerObject>;

// The name under which `store` keeps the markers of the subdirectory.
std::string DirName(const CloudList::TransportRecord& directory, const LegacySidefileStore& store,
                    const Credentials& creds) {
  // The name is encoded with the given store's own write alphabet, so one subdirectory can have a
  // different marker name in each folder; callers look it up with the store whose map they search.
  return AttributeCodec::EncodeDirName(directory.object_name_, SplitAt(creds),
                                       store.Folders().WriteAlphabet());
}

// Returns a pointer into `markers`, or nullptr when `name` is absent; it stays valid only while
// the map is alive and unchanged.
const AttributeCodec::MarkerObject* Find(const MarkerMap& markers, const std::string& name) {
  const auto found = markers.find(name);
  return found == markers.end() ? nullptr : &found->second;
}

}  // namespace

// The other store's plan is computed only to learn its deletions, and everything else it produces
// is dropped. The written store is then consolidated again and again, with more entries held out
// each pass, until the dual reading check finds no entry whose reading would change. Only the
// accepted pass reaches the caller's outputs.
uint64_t DualSidefileStore::ConsolidateFolder(
    const CloudUri& path, uint64_t period_sec, uint64_t grace_sec, const IParseUri& uri_parser,
    const TransportRecordList& objects, const TransportRecordList& attribute_records,
    std::set<CloudUri>& to_delete, std::set<CloudUri>& to_delete_if_successful,
    std::vector<CloudUri>& to_create,
    std::function<std::vector<Hash128>(const CloudUri&, unsigned long)> recover_hashes,
    std::string& hashes_to_write, const Credentials& creds) const {
  // The other folder is not consolidated: only what it may lose at once goes.
  std::set<CloudUri> other_plan, scratch_if_successful;
  // These scratch outputs of the other store are discarded, as is `scratch_if_successful`; only
  // `other_plan` is used.
  std::vector<CloudUri> scratch_create;
  std::string scratch_hashes;
  other_().ConsolidateFolder(path, period_sec, grace_sec, uri_parser, objects, attribute_records,
                             other_plan, scratch_if_successful, scratch_create, recover_hashes,
                             scratch_hashes, creds);
  // Deletions named inside this folder's "A/" subfolder are left out of `other_deletions` below.
  const std::string_view other_folder = other_().Folders().name;
  std::set<CloudUri> other_deletions;
  for (const CloudUri& uri : other_plan) {
    // ACL payloads of the other folder may still be named from the written one.
    if (!AttributeCodec::NameInFolder(uri.Rest(), other_folder, "A/")) other_deletions.insert(uri);
  }

  // The written folder's consolidation restamps what it merges: objects
  // whose dual reading that would change keep their states out of it, and
  // when that is not enough (their existing rows are restamped too) no
  // consolidation is made.
  DualReadingCheck check(*this, uri_parser, path, objects, attribute_records);
  // Starts with nothing held; each rejected pass either adds hashes to `held` or turns
  // `consolidate` off.
  AttributeCodec::MergeRestraint restraint;
  // Every pass either returns, holds at least one more hash, or switches consolidation off and
  // tries again.
  for (;;) {
    std::set<CloudUri> deletions, on_success;
    std::vector<CloudUri> created;
    std::string hashes;
    // The outputs are fresh locals on every pass, so a rejected attempt leaves nothing in the
    // caller's sets.
    const uint64_t result = write_().ConsolidateFolderRestrained(
        path, period_sec, grace_sec, uri_parser, objects, attribute_records, deletions,
        on_success, created, recover_hashes, hashes, creds, restraint);
    std::vector<Hash128> changed;
    // A zero result skips the check: `changed` stays empty and the pass is accepted, without
    // touching `hashes_to_write`.
    if (result != 0) {
      // The check must see every removal at once: immediate ones, those made on success and the
      // other folder's.
      std::set<CloudUri> gone = deletions;
      gone.insert(on_success.begin(), on_success.end());
      gone.insert(other_deletions.begin(), other_deletions.end());
      // std::set_union below expects both this result and `restraint.held` in sorted order.
      changed = check.Changed(gone, created);
    }
    if (changed.empty()) {
      to_delete.insert(deletions.begin(), deletions.end());
      to_delete.insert(other_deletions.begin(), other_deletions.end());
      to_delete_if_successful.insert(on_success.begin(), on_success.end());
      // `to_create` is replaced, while both deletion sets are added to.
      to_create = std::move(created);
      if (result != 0) hashes_to_write = std::move(hashes);
      return result;
    }
    std::vector<Hash128> held;
    std::set_union(restraint.held.begin(), restraint.held.end(), changed.begin(), changed.end(),
                   std::back_inserter(held));
    // If the union is no larger, every changed hash was already held, so holding more cannot help.
    // For example, held {h1, h2} and changed {h2} give a union of size 2, equal to 2, and
    // consolidation is switched off.
    if (held.size() == restraint.held.size()) {
      Logging::Print(Logging::WARNING,
                     "Consolidating {} would change what its entries read: no consolidation made",
                     path);
      restraint.consolidate = false;
    }
    restraint.held = std::move(held);
  }
}

bool DualSidefileStore::CheckNewerConsolidations(const TransportRecordList& attribute_records,
                                                 const CloudUri& path,
                                                 uint64_t consolidation_time) const {
  // Only the written folder's consolidations are checked.
  return write_().CheckNewerConsolidations(attribute_records, path, consolidation_time);
}

// The written store's result is returned; a directory counts as ambiguous here only when both
// stores report it.
bool DualSidefileStore::AmbiguousMarkerResolution(
    const CloudUriParts& parent, const IParseUri& uri_parser, const TransportRecordList& objects,
    const TransportRecordList& markers, std::vector<CloudUriParts>& to_remove,
    std::set<CloudUri>& ambiguous_directories, const Credentials& creds) const {
  std::set<CloudUri> written, other;
  const bool result = write_().AmbiguousMarkerResolution(parent, uri_parser, objects, markers,
                                                         to_remove, written, creds);
  // This call receives the same `to_remove` after the written store's call, and its result is
  // ignored.
  other_().AmbiguousMarkerResolution(parent, uri_parser, objects, markers, to_remove, other, creds);
  // Both inputs are std::set and therefore sorted, as set_intersection needs; the inserter keeps
  // what the caller already had.
  std::set_intersection(written.begin(), written.end(), other.begin(), other.end(),
                        std::inserter(ambiguous_directories, ambiguous_directories.end()));
  return result;
}

// A subdirectory that is still unclassified and has no marker in the written folder is classified
// by the other folder's newest marker: positive means not dead, negative means dead. The written
// store then decides with these widened sets.
bool DualSidefileStore::FilterDirectoriesAndGetMarkersToAdd(
    const CloudUriParts& parent, const IParseUri& uri_parser,
    std::vector<CloudUriParts>& markers_to_add, TransportRecordList& objects,
    const TransportRecordList& markers, const std::set<CloudUri>& not_dead_directories,
    const std::set<CloudUri>& dead_directories, const Credentials& creds) const {
  const CloudUri parent_uri = parent.UriOf(parent.Key());
  const MarkerMap written = LatestMarkers(parent_uri, uri_parser, markers, write_().Folders());
  const MarkerMap other = LatestMarkers(parent_uri, uri_parser, markers, other_().Folders());
  // Copies, so the caller's sets stay untouched.
  std::set<CloudUri> not_dead = not_dead_directories;
  std::set<CloudUri> dead = dead_directories;
  for (const CloudList::TransportRecordPtr& record : objects) {
    // Files and internal objects are never classified.
    if (!record->IsDir() || legacy_.IsInternal(record->Uri())) continue;
    const CloudUri& uri = record->Uri();
    // The parent itself, directories already classified and those the written folder has a marker
    // for keep their state.
    if (uri_parser.ParseUri(uri) == parent || not_dead.contains(uri) || dead.contains(uri) ||
        written.contains(DirName(*record, write_(), creds))) {
      continue;
    }
    // The written folder has no marker: the other folder's decides.
    if (const auto* marker = Find(other, DirName(*record, other_(), creds))) {
      (marker->is_positive ? not_dead : dead).insert(uri);
    }
  }
  return write_().FilterDirectoriesAndGetMarkersToAdd(parent, uri_parser, markers_to_add, objects,
                                                      markers, not_dead, dead, creds);
}

// The written store's result and additions stand, while the other store's additions are discarded.
// Its removals and its "if not concrete" set are merged in. For each subdirectory below `path`
// that has markers in both folders, the other folder's newest marker is also removed.
bool DualSidefileStore::CompleteMarkerResolution(const CloudUri& path, const IParseUri& uri_parser,
                                                 const TransportRecordList& objects,
                                                 const TransportRecordList& markers,
                                                 std::vector<CloudUriParts>& to_remove,
                                                 std::vector<CloudUriParts>& to_add,
                                                 std::set<CloudUri>& to_remove_if_not_concrete,
                                                 const Credentials& creds) const {
  const bool result = write_().CompleteMarkerResolution(
      path, uri_parser, objects, markers, to_remove, to_add, to_remove_if_not_concrete, creds);
  std::vector<CloudUriParts> scratch_add;
  std::set<CloudUri> other_markers;
  other_().CompleteMarkerResolution(path, uri_parser, objects, markers, to_remove, scratch_add,
                                    other_markers, creds);
  to_remove_if_not_concrete.insert(other_markers.begin(), other_markers.end());
  const MarkerMap written = LatestMarkers(path, uri_parser, markers, write_().Folders());
  const MarkerMap other = LatestMarkers(path, uri_parser, markers, other_().Folders());
  for (const CloudList::TransportRecordPtr& record : objects) {
    const CloudUri& uri = record->Uri();
    // `path` itself and records outside it are skipped.
    if (!record->IsDir() || legacy_.IsInternal(uri) || uri == path || !uri.StartsWith(path)) {
      continue;
    }
    const auto* superseded = Find(other, DirName(*record, other_(), creds));
    // Only a subdirectory with a marker in both folders has its other-folder marker removed.
    if (superseded == nullptr || !written.contains(DirName(*record, write_(), creds))) continue;
    CloudUriParts parts = uri_parser.ParseUri(superseded->record->Uri());
    // A linear search keeps `to_remove` free of duplicates, including parts already added by the
    // two delegated calls.
    if (std::find(to_remove.begin(), to_remove.end(), parts) == to_remove.end()) {
      to_remove.push_back(std::move(parts));
    }
  }
  return result;
}
