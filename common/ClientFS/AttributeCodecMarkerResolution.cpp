/*
 * Reconciles the positive and negative marker sidefiles of subdirectories with a listing of a
 * directory's objects. Each entry point first builds, through GetMarkerMapComputeObsolete, a map
 * holding one latest marker per subdirectory key, and returns that builder's result.
 * CompleteMarkerResolution and AmbiguousMarkerResolution then walk the object records and take
 * each listed subdirectory's marker out of the map. Markers left unclaimed are queued for removal
 * by RemoveOrphans. CompleteMarkerResolution also queues the right marker when a subdirectory has
 * none or one of the wrong sign. AmbiguousMarkerResolution reports subdirectories that have no
 * marker. FilterDirectoriesAndGetMarkersToAdd queues markers for given live and dead sets and
 * drops dead subdirectories from the listing.
 */
#include "ClientFS/AttributeCodecMarkerResolution.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecMarkers.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace {

using MarkerMap = std::map<std::string, MarkerObject>;

// Holds the two marker names that EncodedDirMarkers derives for one subdirectory. A caller pushes
// the one that matches whether the subdirectory exists.
struct MarkerPair {
  CloudUriParts positive;
  CloudUriParts negative;
};

// The key under which the folder's newest marker of this subdirectory is
// filed.
std::string MarkerKeyOf(const CloudList::TransportRecord& record, size_t split_at,
                        const SidefileFolders& folders) {
  // The subdirectory's object name is encoded with EncodeDirName, using split_at and the folders'
  // write alphabet.
  return EncodeDirName(record.object_name_, split_at, folders.WriteAlphabet());
}

// None for a directory without a name: its markers would be bare signs.
std::optional<MarkerPair> MarkersOf(const CloudUriParts& dir, size_t split_at,
                                    const SidefileFolders& folders) {
  MarkerPair markers;
  // A non-zero result from EncodedDirMarkers means failure, and such a subdirectory gets no
  // markers queued.
  if (EncodedDirMarkers(dir, markers.positive, markers.negative, split_at, folders) != 0) {
    return std::nullopt;
  }
  return markers;
}

// A positive marker must name a listed subdirectory; a negative one may
// outlive its subdirectory's listing for a while.
bool IsOrphanToRemove(const MarkerObject& marker, time_t now) {
  // Unclaimed positive markers always go. A negative marker goes only once now is past its
  // timestamp by more than NEGATIVE_MARKER_EXPIRY_SEC, so a timestamp at or after now keeps it.
  return marker.is_positive ||
         (now > marker.timestamp_sec && now - marker.timestamp_sec > NEGATIVE_MARKER_EXPIRY_SEC);
}

void RemoveOrphans(const MarkerMap& unclaimed, time_t now, const IParseUri& uri_parser,
                   std::vector<CloudUriParts>& to_remove) {
  // Every marker still in the map is one that no listed subdirectory claimed.
  for (const auto& [name, marker] : unclaimed) {
    if (IsOrphanToRemove(marker, now))
      to_remove.push_back(uri_parser.ParseUri(marker.record->Uri()));
  }
}

bool IsListedSubdirectory(const CloudList::TransportRecord& record, const CloudUriParts& parent_uri,
                          const IParseUri& uri_parser, const SidefileFolders& folders) {
  // The record must be a directory outside the reserved folders and must not be the parent itself,
  // which is compared as parsed parts.
  return record.IsDir() && !folders.InReserved(record.Uri()) &&
         !(uri_parser.ParseUri(record.Uri()) == parent_uri);
}

CloudUri PrintingName(const CloudUriParts& parent_uri) {
  // Rebuilds the parent's own URI, used as the path given to the map builder and in log lines.
  return parent_uri.UriOf(parent_uri.Key());
}

time_t NowSec() {
  return Now().tv_sec;
}

}  // namespace

bool CompleteMarkerResolution(const CloudUri& path, const IParseUri& uri_parser,
                              const CloudList::TransportRecordList& object_records,
                              const CloudList::TransportRecordList& stat_records,
                              std::vector<CloudUriParts>& to_remove,
                              std::vector<CloudUriParts>& to_add,
                              std::set<CloudUri>& to_remove_if_not_concrete, size_t split_at,
                              const SidefileFolders& folders) {
  // Taken once, so every orphan in this call is judged against the same second.
  const time_t now = NowSec();
  MarkerMap latest;
  // Fills latest and may add to to_remove and to_remove_if_not_concrete. Its result is what this
  // function returns.
  const bool result = GetMarkerMapComputeObsolete(path, uri_parser, stat_records, to_remove, latest,
                                                  &to_remove_if_not_concrete, folders);
  bool has_non_attr_children = false;
  for (const CloudList::TransportRecordPtr& record : object_records) {
    // Skips reserved-folder records, the directory itself and anything not under it.
    if (folders.InReserved(record->Uri()) || record->Uri() == path ||
        !record->Uri().StartsWith(path)) {
      continue;
    }
    // Any remaining record, file or directory, shows that the directory has content outside the
    // reserved folders.
    has_non_attr_children = true;
    if (!record->IsDir()) continue;
    const auto found = latest.find(MarkerKeyOf(*record, split_at, folders));
    const bool has_marker = found != latest.end();
    // A listing time of 0 means the subdirectory is only a common prefix.
    const bool exists = record->GetTimestampMs().count() != 0;
    const std::optional<MarkerPair> markers =
        MarkersOf(uri_parser.ParseUri(record->Uri()), split_at, folders);
    // A marker is queued when none exists or when its sign disagrees with the listing. For
    // example, a subdirectory with timestamp 0 and a positive marker gets a negative marker queued
    // and the positive one removed.
    if (markers && (!has_marker || found->second.is_positive != exists)) {
      to_add.push_back(exists ? markers->positive : markers->negative);
      if (has_marker) to_remove.push_back(uri_parser.ParseUri(found->second.record->Uri()));
    }
    // The erase comes only after found->second has been read. Every matched marker leaves the map
    // whether it agreed or not, so only unclaimed ones reach RemoveOrphans.
    if (has_marker) latest.erase(found);
  }
  RemoveOrphans(latest, now, uri_parser, to_remove);
  // When real children exist, the candidate set is emptied, so none of those markers are removed.
  // Otherwise the set is kept and logged.
  if (has_non_attr_children) {
    to_remove_if_not_concrete.clear();
  } else {
    Logging::Print(Logging::DEBUG,
                   "Consolidating [{}] There are no object records outside of attribute but {} "
                   "attr, will remove {} markers if not concrete dir",
                   path, stat_records.size(), to_remove_if_not_concrete.size());
  }
  return result;
}

bool AmbiguousMarkerResolution(const CloudUriParts& parent_uri, const IParseUri& uri_parser,
                               const CloudList::TransportRecordList& object_records,
                               const CloudList::TransportRecordList& stat_records,
                               std::vector<CloudUriParts>& to_remove,
                               std::set<CloudUri>& ambiguous_directories, size_t split_at,
                               const SidefileFolders& folders) {
  const time_t now = NowSec();
  // This function takes parsed parts, so the path for the map builder is rebuilt from the parent's
  // key.
  const CloudUri path_printing_name = PrintingName(parent_uri);
  MarkerMap latest;
  const bool result = GetMarkerMapComputeObsolete(path_printing_name, uri_parser, stat_records,
                                                  to_remove, latest, nullptr, folders);
  for (const CloudList::TransportRecordPtr& record : object_records) {
    if (!IsListedSubdirectory(*record, parent_uri, uri_parser, folders)) continue;
    // Only presence counts here, not sign. A listed subdirectory with no marker under its key is
    // reported as ambiguous, and one that has a marker takes it out of the orphan set.
    if (latest.erase(MarkerKeyOf(*record, split_at, folders)) == 0) {
      ambiguous_directories.insert(record->Uri());
    }
  }
  RemoveOrphans(latest, now, uri_parser, to_remove);
  if (!ambiguous_directories.empty() && !to_remove.empty()) {
    Logging::Print(Logging::TRACE,
                   "AmbiguousMarkerResolution [{}] found {} ambiguous records and {}  obsolete "
                   "markers to remove",
                   path_printing_name, ambiguous_directories.size(), to_remove.size());
  }
  return result;
}

bool FilterDirectoriesAndGetMarkersToAdd(const CloudUriParts& parent_uri,
                                         const IParseUri& uri_parser,
                                         std::vector<CloudUriParts>& markers_to_add,
                                         CloudList::TransportRecordList& object_records,
                                         const CloudList::TransportRecordList& stat_records,
                                         const std::set<CloudUri>& not_dead_directories,
                                         const std::set<CloudUri>& dead_directories,
                                         size_t split_at, const SidefileFolders& folders) {
  const CloudUri path_printing_name = PrintingName(parent_uri);
  std::vector<CloudUriParts> older_markers;
  MarkerMap latest;
  const bool result = GetMarkerMapComputeObsolete(path_printing_name, uri_parser, stat_records,
                                                  older_markers, latest, nullptr, folders);
  // Every not-dead directory gets a positive marker and every dead one a negative marker, whatever
  // markers already exist.
  for (const CloudUri& dir : not_dead_directories) {
    if (auto markers = MarkersOf(uri_parser.ParseUri(dir), split_at, folders)) {
      markers_to_add.push_back(std::move(markers->positive));
    }
  }
  for (const CloudUri& dir : dead_directories) {
    if (auto markers = MarkersOf(uri_parser.ParseUri(dir), split_at, folders)) {
      markers_to_add.push_back(std::move(markers->negative));
    }
  }
  const auto is_dead = [&](const CloudList::TransportRecordPtr& record) {
    if (!IsListedSubdirectory(*record, parent_uri, uri_parser, folders)) return false;
    bool dead = false;
    // dead_directories is checked first, so a URI in both sets is filtered out. A URI in neither
    // set falls back to the sign of its latest marker, and one with no marker is kept with a
    // warning.
    if (dead_directories.contains(record->Uri())) {
      dead = true;
    } else if (!not_dead_directories.contains(record->Uri())) {
      const auto found = latest.find(MarkerKeyOf(*record, split_at, folders));
      if (found == latest.end()) {
        Logging::Print(Logging::WARNING,
                       "Filtering directories [{}] did not manage to resolve directory {} status. "
                       "Something went wrong",
                       path_printing_name, record->Uri());
      } else {
        dead = !found->second.is_positive;
      }
    }
    if (dead) {
      Logging::Print(Logging::TRACE, "Filtering dead prefix in {}, filtered out {}",
                     path_printing_name, record->Uri());
    }
    return dead;
  };
  // Removes dead subdirectories from the caller's listing in place. Files and reserved-folder
  // records are never removed, because IsListedSubdirectory rejects them before the sets are
  // checked.
  std::erase_if(object_records, is_dead);
  return result;
}

}  // namespace AttributeCodec
