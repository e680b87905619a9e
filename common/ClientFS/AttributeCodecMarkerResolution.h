#pragma once

// Reconciling a directory's listing with the markers of its subdirectories.
// A listed subdirectory may be a real directory object or only the common
// prefix of other keys; its newest marker says which. These functions plan
// the markers to add and remove and write nothing themselves.

#include <ctime>
#include <set>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

// How long a negative marker that no listed subdirectory claims may stay.
inline constexpr time_t NEGATIVE_MARKER_EXPIRY_SEC = 432000;

// Decides every listed subdirectory of `path` by its listing time (0: only a
// prefix, so dead) and plans the markers to add and remove. Every valid
// marker's URI goes to `to_remove_if_not_concrete`, which is emptied again
// when the directory lists anything besides sidefiles. False when a legacy
// marker name was not valid.
bool CompleteMarkerResolution(const CloudUri& path, const IParseUri& uri_parser,
                              const CloudList::TransportRecordList& object_records,
                              const CloudList::TransportRecordList& stat_records,
                              std::vector<CloudUriParts>& to_remove,
                              std::vector<CloudUriParts>& to_add,
                              std::set<CloudUri>& to_remove_if_not_concrete, size_t split_at,
                              const SidefileFolders& folders);

// Reports in `ambiguous_directories` the listed subdirectories that no marker
// decides, and plans the removal of older and orphaned markers.
bool AmbiguousMarkerResolution(const CloudUriParts& parent_uri, const IParseUri& uri_parser,
                               const CloudList::TransportRecordList& object_records,
                               const CloudList::TransportRecordList& stat_records,
                               std::vector<CloudUriParts>& to_remove,
                               std::set<CloudUri>& ambiguous_directories, size_t split_at,
                               const SidefileFolders& folders);

// Plans the markers for the caller's decisions and removes the dead
// subdirectories from `object_records`, deciding the rest by their markers.
bool FilterDirectoriesAndGetMarkersToAdd(const CloudUriParts& parent_uri,
                                         const IParseUri& uri_parser,
                                         std::vector<CloudUriParts>& markers_to_add,
                                         CloudList::TransportRecordList& object_records,
                                         const CloudList::TransportRecordList& stat_records,
                                         const std::set<CloudUri>& not_dead_directories,
                                         const std::set<CloudUri>& dead_directories,
                                         size_t split_at, const SidefileFolders& folders);

}  // namespace AttributeCodec
