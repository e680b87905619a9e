/*
 * Forwards each AttributeStore call of the dual store to its two inner stores. Listings that say
 * where to read are concatenated, legacy first and then ".qb". Names and hashes of new objects
 * come from the store chosen by write_(). Tests of which objects are internal, links or markers go
 * to the legacy store alone. The reading and merging of records are not done here.
 */
#include "ClientFS/AttributeStoreDual.h"

namespace {

template <typename T>
std::vector<T> Concatenated(std::vector<T> first, const std::vector<T>& second) {
  // `first` is taken by value, so a temporary argument is moved in and extended in place.
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace

std::vector<CloudUriParts> DualSidefileStore::AttributeListings(const CloudUriParts& entry) const {
  // Legacy listings come before ".qb" ones, so a caller walking them in order meets the legacy
  // folder first.
  return Concatenated(legacy_.AttributeListings(entry), qb_.AttributeListings(entry));
}

std::optional<CloudUriParts> DualSidefileStore::AttributeFolder(const CloudUriParts& entry) const {
  // Only the written folder's location is given, so new attribute objects land in one folder.
  return write_().AttributeFolder(entry);
}

std::vector<CloudUriParts> DualSidefileStore::SymlinkListings(const CloudUriParts& entry,
                                                              const std::string& name,
                                                              bool hashed) const {
  return Concatenated(legacy_.SymlinkListings(entry, name, hashed),
                      qb_.SymlinkListings(entry, name, hashed));
}

bool DualSidefileStore::ParseSymlinks(const TransportRecordList& records,
                                      TransportRecordList& symlinks, const CloudUri& listed,
                                      bool selective) const {
  // Links are parsed by the legacy store alone. Its reserved names cover both folders, so records
  // of ".qb" are recognised too.
  return legacy_.ParseSymlinks(records, symlinks, listed, selective);
}

// The legacy store reserves both names, so its tests cover both folders.
bool DualSidefileStore::IsInternal(const CloudUri& uri) const {
  return legacy_.IsInternal(uri);
}

bool DualSidefileStore::IsInternal(const ObjectKey& key) const {
  return legacy_.IsInternal(key);
}

std::optional<CloudUri> DualSidefileStore::OwningDirectory(const CloudUri& uri) const {
  return legacy_.OwningDirectory(uri);
}

bool DualSidefileStore::IsInternalName(std::string_view name) const {
  return legacy_.IsInternalName(name);
}

bool DualSidefileStore::IsSymlinkRecord(const CloudUri& uri) const {
  return legacy_.IsSymlinkRecord(uri);
}

bool DualSidefileStore::IsSymlinkRecord(const ObjectKey& key) const {
  return legacy_.IsSymlinkRecord(key);
}

std::vector<CloudUri> DualSidefileStore::AttributeNames(
    const CloudUri& folder_uri, const std::vector<CommonCacheMetadataMap_Attributes>& attrs,
    const Credentials& creds) const {
  return write_().AttributeNames(folder_uri, attrs, creds);
}

CloudUriParts DualSidefileStore::DirMatchingFolder(CloudUriParts uri) const {
  // A URI whose prefix lies in ".qb" is matched by the ".qb" store; any other prefix, legacy or
  // none, goes to the legacy store.
  const bool qb_first = legacy_.Folders().ReservedIn(uri.prefix) == AttributeCodec::QB_FOLDER;
  return (qb_first ? qb_ : legacy_).DirMatchingFolder(std::move(uri));
}

bool DualSidefileStore::IsWithinFolder(const CloudUriParts& uri, const ObjectKey& dir) const {
  // True when either folder holds the URI.
  return legacy_.IsWithinFolder(uri, dir) || qb_.IsWithinFolder(uri, dir);
}

std::vector<CloudUri> DualSidefileStore::SyncInfoPaths(const CloudUri& bucket) const {
  std::vector<CloudUri> paths =
      Concatenated(legacy_.SyncInfoPaths(bucket), qb_.SyncInfoPaths(bucket));
  // The written folder's object always comes last.
  if (writes_legacy_) paths.push_back(paths.front());
  return paths;
}

CloudUriParts DualSidefileStore::DirectoryMarker(CloudUriParts dir) const {
  return write_().DirectoryMarker(std::move(dir));
}

bool DualSidefileStore::IsDirectoryMarker(const CloudUri& uri) const {
  // Markers of both folders are recognised by the legacy store, which reserves both names.
  return legacy_.IsDirectoryMarker(uri);
}

std::vector<CloudUriParts> DualSidefileStore::DirMarkerListings(CloudUriParts dir) const {
  // Legacy marker listings come first, then those of ".qb".
  return Concatenated(legacy_.DirMarkerListings(dir), qb_.DirMarkerListings(dir));
}

bool DualSidefileStore::EncodedDirMarkers(const CloudUriParts& dir, CloudUriParts& positive,
                                          CloudUriParts& negative, const Credentials& creds) const {
  return write_().EncodedDirMarkers(dir, positive, negative, creds);
}

std::string DualSidefileStore::AclHash(const CloudUriParts& entry, const uint8_t* acl,
                                       size_t size) const {
  // ACL hashes are salted with the written folder's path, so new ACL objects and the hashes naming
  // them must agree on that folder.
  return write_().AclHash(entry, acl, size);
}

std::vector<CloudUri> DualSidefileStore::AclNames(const CloudUri& folder, const std::string& hash,
                                                  const std::string& acl,
                                                  const Credentials& creds) const {
  return write_().AclNames(folder, hash, acl, creds);
}

std::vector<ObjectKey> DualSidefileStore::LinkNames(const ObjectKey& path, const char* target,
                                                    LinkKind kind, uint64_t inode, bool deleted,
                                                    const Credentials& creds) const {
  // Link and backlink names follow the written folder, like every other name of a new object.
  return write_().LinkNames(path, target, kind, inode, deleted, creds);
}

std::vector<ObjectKey> DualSidefileStore::BacklinkNames(const ObjectKey& original,
                                                        const ObjectKey& link, bool deleted,
                                                        const Credentials& creds) const {
  return write_().BacklinkNames(original, link, deleted, creds);
}
