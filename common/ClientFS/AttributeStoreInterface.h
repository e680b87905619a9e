#pragma once

// The one interface through which clients learn where a directory's
// sidefiles live, how they read into attributes, ACL texts and links, and
// which object names record a change. Clients hold a const reference and
// never name a folder themselves. The order of the operations is part of
// the interface and must not change.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ClientFS/AttributeCodecHashes.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/CommonCacheMetadataMap.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"
#include "utils/io/ObjectKey.h"

class AttributeStore {
 public:
  using AttributeMap = CommonCacheMetadataMap::AttributeMap;
  using TransportRecordList = CloudList::TransportRecordList;
  using Hash128 = AttributeCodec::Hash128;

  enum class LinkKind : uint32_t {
    Symlink = 0,
    HardlinkToFile = 1,
    HardlinkToSymlink = 2,
    OriginalFile = 3,
    OriginalSymlink = 4,
  };

  virtual ~AttributeStore() = default;

  // Where the attribute sidefiles of `entry` are listed.
  virtual std::vector<CloudUriParts> AttributeListings(const CloudUriParts& entry) const = 0;
  // The folder new attribute sidefiles of `entry` go to.
  virtual std::optional<CloudUriParts> AttributeFolder(const CloudUriParts& entry) const = 0;
  virtual std::vector<CloudUriParts> SymlinkListings(const CloudUriParts& entry,
                                                     const std::string& name,
                                                     bool hashed) const = 0;
  // Reads a directory's sidefile records; `acls` is added to and `symlinks`
  // refilled.
  virtual AttributeMap ParseAttributes(const IParseUri& uri_parser,
                                       const TransportRecordList& attribute_records,
                                       const TransportRecordList& objects,
                                       std::map<std::string, std::string>& acls,
                                       TransportRecordList& symlinks,
                                       const CloudUri& listed) const = 0;
  // A report of how the sidefiles read, on standard output.
  virtual void PrintAttributes(const IParseUri& uri_parser,
                               const TransportRecordList& attribute_records,
                               const TransportRecordList& objects,
                               const std::string& directory) const = 0;
  virtual bool ParseSymlinks(const TransportRecordList& records, TransportRecordList& symlinks,
                             const CloudUri& listed, bool selective) const = 0;
  // Whether the object lies in a reserved folder.
  virtual bool IsInternal(const CloudUri& uri) const = 0;
  virtual bool IsInternal(const ObjectKey& key) const = 0;
  // The directory that holds the folder `uri` lies in.
  virtual std::optional<CloudUri> OwningDirectory(const CloudUri& uri) const = 0;
  virtual bool IsInternalName(std::string_view name) const = 0;
  virtual bool IsSymlinkRecord(const CloudUri& uri) const = 0;
  virtual bool IsSymlinkRecord(const ObjectKey& key) const = 0;
  // The names recording `attrs` in the folder `folder_uri`; empty when any
  // one cannot be made.
  virtual std::vector<CloudUri> AttributeNames(
      const CloudUri& folder_uri, const std::vector<CommonCacheMetadataMap_Attributes>& attrs,
      const Credentials& creds) const = 0;
  virtual CloudUriParts DirMatchingFolder(CloudUriParts uri) const = 0;
  virtual bool IsWithinFolder(const CloudUriParts& uri, const ObjectKey& dir) const = 0;
  // The sync-info objects of the bucket; the written folder's comes last.
  virtual std::vector<CloudUri> SyncInfoPaths(const CloudUri& bucket) const = 0;
  // The marker "D/d" of the directory `dir` in its own folder.
  virtual CloudUriParts DirectoryMarker(CloudUriParts dir) const = 0;
  virtual bool IsDirectoryMarker(const CloudUri& uri) const = 0;
  virtual uint64_t ConsolidateFolder(
      const CloudUri& path, uint64_t period_sec, uint64_t grace_sec, const IParseUri& uri_parser,
      const TransportRecordList& objects, const TransportRecordList& attribute_records,
      std::set<CloudUri>& to_delete, std::set<CloudUri>& to_delete_if_successful,
      std::vector<CloudUri>& to_create,
      std::function<std::vector<Hash128>(const CloudUri&, unsigned long)> recover_hashes,
      std::string& hashes_to_write, const Credentials& creds) const = 0;
  virtual bool CheckNewerConsolidations(const TransportRecordList& attribute_records,
                                        const CloudUri& path,
                                        uint64_t consolidation_time) const = 0;
  // Where the markers of the subdirectories of `dir` are listed.
  virtual std::vector<CloudUriParts> DirMarkerListings(CloudUriParts dir) const = 0;
  virtual bool EncodedDirMarkers(const CloudUriParts& dir, CloudUriParts& positive,
                                 CloudUriParts& negative, const Credentials& creds) const = 0;
  virtual bool AmbiguousMarkerResolution(const CloudUriParts& parent, const IParseUri& uri_parser,
                                         const TransportRecordList& objects,
                                         const TransportRecordList& markers,
                                         std::vector<CloudUriParts>& to_remove,
                                         std::set<CloudUri>& ambiguous_directories,
                                         const Credentials& creds) const = 0;
  virtual bool FilterDirectoriesAndGetMarkersToAdd(
      const CloudUriParts& parent, const IParseUri& uri_parser,
      std::vector<CloudUriParts>& markers_to_add, TransportRecordList& objects,
      const TransportRecordList& markers, const std::set<CloudUri>& not_dead_directories,
      const std::set<CloudUri>& dead_directories, const Credentials& creds) const = 0;
  virtual bool CompleteMarkerResolution(const CloudUri& path, const IParseUri& uri_parser,
                                        const TransportRecordList& objects,
                                        const TransportRecordList& markers,
                                        std::vector<CloudUriParts>& to_remove,
                                        std::vector<CloudUriParts>& to_add,
                                        std::set<CloudUri>& to_remove_if_not_concrete,
                                        const Credentials& creds) const = 0;
  // The 4-byte hash of an ACL text, salted with the path of the entry's
  // sidefile folder.
  virtual std::string AclHash(const CloudUriParts& entry, const uint8_t* acl,
                              size_t size) const = 0;
  virtual std::vector<CloudUri> AclNames(const CloudUri& folder, const std::string& hash,
                                         const std::string& acl,
                                         const Credentials& creds) const = 0;
  virtual std::vector<ObjectKey> LinkNames(const ObjectKey& path, const char* target, LinkKind kind,
                                           uint64_t inode, bool deleted,
                                           const Credentials& creds) const = 0;
  virtual std::vector<ObjectKey> BacklinkNames(const ObjectKey& original, const ObjectKey& link,
                                               bool deleted, const Credentials& creds) const = 0;
};
