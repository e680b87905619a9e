/*
 * Answers where a directory's sidefiles, links and markers live, and whether an object is
 * internal, for the one folder set held in folders_. Most queries hand folders_ to a codec helper,
 * while DirectoryMarker, IsDirectoryMarker, OwningDirectory and IsInternalName mostly work on the
 * path text themselves. Both IsSymlinkRecord overloads go through IsSymlinkPath. Credentials reach
 * the codec only as the clamped split length from SplitAt.
 */
#include "ClientFS/AttributeStoreLegacy.h"

#include <algorithm>

#include "ClientFS/AttributeCodecMarkers.h"

bool LegacySidefileStore::IsSymlinkPath(std::string_view path) const {
  return AttributeCodec::InLinkSubfolder(folders_.FirstReserved(path));
}

// A single listing, the same folder AttributeFolder names, so what is written here is also where
// it is later listed.
std::vector<CloudUriParts> LegacySidefileStore::AttributeListings(
    const CloudUriParts& entry) const {
  return {AttributeCodec::GetStatsSubdir(entry, folders_)};
}

// Always holds a value in this store, since the codec's sub-folder is returned directly.
std::optional<CloudUriParts> LegacySidefileStore::AttributeFolder(
    const CloudUriParts& entry) const {
  return AttributeCodec::GetStatsSubdir(entry, folders_);
}

std::vector<CloudUriParts> LegacySidefileStore::SymlinkListings(const CloudUriParts& entry,
                                                                const std::string& name,
                                                                bool hashed) const {
  return {AttributeCodec::GetSymlinkSubdirSelect(entry, name, hashed, folders_)};
}

bool LegacySidefileStore::IsInternal(const CloudUri& uri) const {
  return folders_.InReserved(uri);
}

bool LegacySidefileStore::IsInternal(const ObjectKey& key) const {
  return !folders_.ReservedIn(key.str()).empty();
}

// The depth of the reserved folder gives the owner. For example, rest "a/b/F/x" with F found at
// offset 4 has two slashes before it, so Prefix(2) is asked for. With no reserved folder the
// answer is none.
std::optional<CloudUri> LegacySidefileStore::OwningDirectory(const CloudUri& uri) const {
  const std::string_view rest = uri.Rest();
  const std::string_view reserved = folders_.ReservedIn(rest);
  if (reserved.empty()) return std::nullopt;
  const size_t position = AttributeCodec::FolderPosition(rest, reserved);
  const auto slashes = std::count(rest.begin(), rest.begin() + position, '/');
  return uri.Prefix(size_t(slashes));
}

// Only the first path component is tested, so for "x/F" the candidate is "x". A name with no '/'
// is tested whole, since find gives npos and substr then keeps all of it.
bool LegacySidefileStore::IsInternalName(std::string_view name) const {
  return folders_.IsReserved(name.substr(0, name.find('/')));
}

bool LegacySidefileStore::IsSymlinkRecord(const CloudUri& uri) const {
  return IsSymlinkPath(uri.Rest());
}

bool LegacySidefileStore::IsSymlinkRecord(const ObjectKey& key) const {
  return IsSymlinkPath(key.str());
}

CloudUriParts LegacySidefileStore::DirMatchingFolder(CloudUriParts uri) const {
  return AttributeCodec::GetDirMatchingStatSubdir(std::move(uri), folders_);
}

bool LegacySidefileStore::IsWithinFolder(const CloudUriParts& uri, const ObjectKey& dir) const {
  return AttributeCodec::IsWithinStatSubdir(uri, dir.str(), folders_);
}

// One path, under this store's single folder, which is therefore also the written folder's and the
// last.
std::vector<CloudUri> LegacySidefileStore::SyncInfoPaths(const CloudUri& bucket) const {
  return {bucket.Join(folders_.name).Join(AttributeCodec::SYNC_INFO_NAME)};
}

// For example, prefix "p/" and key "d" become prefix "p/d/F/" for folder name F, with the key set
// to OWN_MARKER_NAME. A key that already ends in '/' gets no second one.
CloudUriParts LegacySidefileStore::DirectoryMarker(CloudUriParts dir) const {
  // A root prefix "/" is dropped, so the directory key starts the new prefix.
  if (dir.prefix == "/") dir.prefix.clear();
  dir.prefix += dir.key;
  if (!dir.key.empty() && dir.key.back() != '/') dir.prefix += '/';
  dir.prefix += folders_.name;
  dir.prefix += '/';
  dir.key = AttributeCodec::OWN_MARKER_NAME;
  return dir;
}

bool LegacySidefileStore::IsDirectoryMarker(const CloudUri& uri) const {
  const std::string_view rest = uri.Rest();
  const std::string suffix = "/" + std::string(AttributeCodec::OWN_MARKER_NAME);
  // The '<=' also rejects a rest that is only "/" plus the marker, which leaves nothing for a
  // folder name.
  if (rest.size() <= suffix.size() || !rest.ends_with(suffix)) return false;
  // The bucket is never a folder: a folder needs a '/' in front of it.
  const std::string_view before = rest.substr(0, rest.size() - suffix.size());
  const size_t slash = before.rfind('/');
  // True only when the component just before the marker is a reserved name, as in "d/F/" plus the
  // marker with F reserved.
  return slash != std::string_view::npos && folders_.IsReserved(before.substr(slash + 1));
}

std::vector<CloudUriParts> LegacySidefileStore::DirMarkerListings(CloudUriParts dir) const {
  // The codec rewrites dir in place into the listing location, which is returned as the single
  // entry.
  AttributeCodec::DirMarkerLocation(dir, false, folders_);
  return {std::move(dir)};
}

bool LegacySidefileStore::EncodedDirMarkers(const CloudUriParts& dir, CloudUriParts& positive,
                                            CloudUriParts& negative,
                                            const Credentials& creds) const {
  // The codec reports success as 0; any other value becomes false.
  return AttributeCodec::EncodedDirMarkers(dir, positive, negative, SplitAt(creds), folders_) == 0;
}
