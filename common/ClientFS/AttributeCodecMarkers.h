#pragma once

// Directory markers: one empty object per subdirectory in its parent's
// sidefile folder, '+' when it exists and '-' when it is dead, named by the
// encoded hash of the subdirectory's name. Reading a folder's markers keeps
// the newest per subdirectory and lists the older ones for removal.

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

// A marker read from a listing.
struct MarkerObject {
  bool is_positive = false;
  CloudList::TransportRecordPtr record;
  time_t timestamp_sec = 0;  // the record's listing time in whole seconds
};

// Rewrites `uri` into the folder that holds markers and returns the leaf
// name. With `trim_leaf` that folder is the parent's and the leaf is the
// directory's name; without it, the directory's own marker folder.
std::string DirMarkerLocation(CloudUriParts& uri, bool trim_leaf, const SidefileFolders& folders);

// The padding digit followed by the encoded hash of `dirname` (hashed up to
// its first NUL).
std::string EncodeDirName(std::string dirname, size_t split_at, Alphabet alphabet);

// The positive and negative marker of the directory `uri` in its parent's
// folder; -1 when the directory has no name (the bucket root).
int EncodedDirMarkers(const CloudUriParts& uri, CloudUriParts& positive_uri,
                      CloudUriParts& negative_uri, size_t split_at, const SidefileFolders& folders);

// Whether `name` (sign, padding digit, encoded hash) is a marker name that
// EncodeDirName could have written in `alphabet`.
bool IsDirMarkerName(std::string_view name, Alphabet alphabet);

// Reads the markers among `stat_records`: the newest per encoded name goes to
// `hash_to_latest_marker`, older ones to `to_remove`, and every marker's URI
// to `all_marker_uris` when given. Nothing is cleared first. False when a
// legacy marker name was not valid; every valid marker is still read.
bool GetMarkerMapComputeObsolete(const CloudUri& path, const IParseUri& uri_parser,
                                 const CloudList::TransportRecordList& stat_records,
                                 std::vector<CloudUriParts>& to_remove,
                                 std::map<std::string, MarkerObject>& hash_to_latest_marker,
                                 std::set<CloudUri>* all_marker_uris,
                                 const SidefileFolders& folders);

// Decodes a legacy marker name in place to the bytes before the first zero
// byte; -1 when it does not decode.
int DecodeDirMarker(std::string& dirmarker);

}  // namespace AttributeCodec
