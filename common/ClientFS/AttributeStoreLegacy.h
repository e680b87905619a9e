/*
 * Declares a store bound to its own copy of a SidefileFolders value, which every override
 * consults, so that listing, naming, parsing and maintenance agree on one folder. Beyond the
 * interface it offers ReadFolded, PartialConsolidationNames and ConsolidateFolderRestrained.
 * ConsolidateFolder is the restrained form with an empty restraint, and AttributeNames turns to
 * PartialConsolidationNames whenever it is given anything other than exactly one attribute set.
 * The free helpers declared at the end are shared by the store's source files: they map link
 * kinds, turn codec name texts into URIs or keys, and clamp credential sizes.
 */
#pragma once

// The store of one sidefile folder. Despite its name it serves either
// folder, the legacy one or ".qb", as its folder value says.

#include "ClientFS/AttributeCodecFoldedRecords.h"
#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecLinks.h"
#include "ClientFS/AttributeCodecMerge.h"
#include "ClientFS/AttributeStoreInterface.h"

class LegacySidefileStore : public AttributeStore {
 public:
  // Copies the folders value, so the store does not depend on the caller's object after
  // construction.
  explicit LegacySidefileStore(const AttributeCodec::SidefileFolders& folders)
      : folders_(folders) {}

  // The reference lives as long as the store.
  const AttributeCodec::SidefileFolders& Folders() const { return folders_; }
  // Whether `path` lies in the link sub-folder of the first reserved folder
  // it holds.
  bool IsSymlinkPath(std::string_view path) const;
  // ParseAttributes without the links, its records kept flat.
  AttributeCodec::FoldedRecords ReadFolded(const IParseUri& uri_parser,
                                           const TransportRecordList& attribute_records,
                                           const TransportRecordList& objects,
                                           std::map<std::string, std::string>& acls,
                                           const CloudUri& listed) const;

  // ConsolidateFolder, holding back what `restraint` says.
  uint64_t ConsolidateFolderRestrained(
      const CloudUri& path, uint64_t period_sec, uint64_t grace_sec, const IParseUri& uri_parser,
      const TransportRecordList& objects, const TransportRecordList& attribute_records,
      std::set<CloudUri>& to_delete, std::set<CloudUri>& to_delete_if_successful,
      std::vector<CloudUri>& to_create, AttributeCodec::RecoverHashes recover_hashes,
      std::string& hashes_to_write, const Credentials& creds,
      const AttributeCodec::MergeRestraint& restraint) const;

  // One listing, the codec's stats sub-folder of entry.
  std::vector<CloudUriParts> AttributeListings(const CloudUriParts& entry) const override;
  std::optional<CloudUriParts> AttributeFolder(const CloudUriParts& entry) const override;
  std::vector<CloudUriParts> SymlinkListings(const CloudUriParts& entry, const std::string& name,
                                             bool hashed) const override;
  // Passes no trace or error sink to the codec; PrintAttributes is the form that collects them.
  AttributeMap ParseAttributes(const IParseUri& uri_parser,
                               const TransportRecordList& attribute_records,
                               const TransportRecordList& objects,
                               std::map<std::string, std::string>& acls,
                               TransportRecordList& symlinks,
                               const CloudUri& listed) const override;
  // Writes to standard output, and the ACLs and links it parses along the way are thrown away.
  void PrintAttributes(const IParseUri& uri_parser, const TransportRecordList& attribute_records,
                       const TransportRecordList& objects,
                       const std::string& directory) const override;
  // selective becomes the codec's YES or NO.
  bool ParseSymlinks(const TransportRecordList& records, TransportRecordList& symlinks,
                     const CloudUri& listed, bool selective) const override;
  bool IsInternal(const CloudUri& uri) const override;
  bool IsInternal(const ObjectKey& key) const override;
  // None when the URI holds no reserved folder.
  std::optional<CloudUri> OwningDirectory(const CloudUri& uri) const override;
  // Looks only at the text before the first '/'.
  bool IsInternalName(std::string_view name) const override;
  bool IsSymlinkRecord(const CloudUri& uri) const override;
  bool IsSymlinkRecord(const ObjectKey& key) const override;
  // Exactly one attribute set is named directly; zero or several go through a consolidation table
  // and PartialConsolidationNames.
  std::vector<CloudUri> AttributeNames(const CloudUri& folder_uri,
                                       const std::vector<CommonCacheMetadataMap_Attributes>& attrs,
                                       const Credentials& creds) const override;
  // The names of a partial consolidation of a table of several records.
  std::vector<CloudUri> PartialConsolidationNames(
      const CloudUri& folder_uri, std::shared_ptr<AttributeCodec::ConsolidatedAttributes> table,
      const Credentials& creds) const;
  CloudUriParts DirMatchingFolder(CloudUriParts uri) const override;
  bool IsWithinFolder(const CloudUriParts& uri, const ObjectKey& dir) const override;
  // Always a single path in this store.
  std::vector<CloudUri> SyncInfoPaths(const CloudUri& bucket) const override;
  // The key becomes the own-marker name, and the prefix gains the directory and the folder name.
  CloudUriParts DirectoryMarker(CloudUriParts dir) const override;
  bool IsDirectoryMarker(const CloudUri& uri) const override;
  // Returns 0 with no names when there is no consolidation bound for now. It also returns 0 when
  // any produced name fails to parse, and then the delete sets and hashes_to_write are cleared
  // too.
  uint64_t ConsolidateFolder(
      const CloudUri& path, uint64_t period_sec, uint64_t grace_sec, const IParseUri& uri_parser,
      const TransportRecordList& objects, const TransportRecordList& attribute_records,
      std::set<CloudUri>& to_delete, std::set<CloudUri>& to_delete_if_successful,
      std::vector<CloudUri>& to_create,
      std::function<std::vector<Hash128>(const CloudUri&, unsigned long)> recover_hashes,
      std::string& hashes_to_write, const Credentials& creds) const override;
  bool CheckNewerConsolidations(const TransportRecordList& attribute_records, const CloudUri& path,
                                uint64_t consolidation_time) const override;
  std::vector<CloudUriParts> DirMarkerListings(CloudUriParts dir) const override;
  // True only when the codec returns 0.
  bool EncodedDirMarkers(const CloudUriParts& dir, CloudUriParts& positive, CloudUriParts& negative,
                         const Credentials& creds) const override;
  // The marker calls pass the split length but no maximum path size.
  bool AmbiguousMarkerResolution(const CloudUriParts& parent, const IParseUri& uri_parser,
                                 const TransportRecordList& objects,
                                 const TransportRecordList& markers,
                                 std::vector<CloudUriParts>& to_remove,
                                 std::set<CloudUri>& ambiguous_directories,
                                 const Credentials& creds) const override;
  bool FilterDirectoriesAndGetMarkersToAdd(const CloudUriParts& parent, const IParseUri& uri_parser,
                                           std::vector<CloudUriParts>& markers_to_add,
                                           TransportRecordList& objects,
                                           const TransportRecordList& markers,
                                           const std::set<CloudUri>& not_dead_directories,
                                           const std::set<CloudUri>& dead_directories,
                                           const Credentials& creds) const override;
  bool CompleteMarkerResolution(const CloudUri& path, const IParseUri& uri_parser,
                                const TransportRecordList& objects,
                                const TransportRecordList& markers,
                                std::vector<CloudUriParts>& to_remove,
                                std::vector<CloudUriParts>& to_add,
                                std::set<CloudUri>& to_remove_if_not_concrete,
                                const Credentials& creds) const override;
  // Hashes the ACL bytes with Blake3Hasher, salted with the stats sub-folder's prefix and key,
  // asking for kAclHashSize bytes.
  std::string AclHash(const CloudUriParts& entry, const uint8_t* acl, size_t size) const override;
  // Names sit under folder plus "A/", and the payload carries a little-endian length ahead of the
  // ACL text.
  std::vector<CloudUri> AclNames(const CloudUri& folder, const std::string& hash,
                                 const std::string& acl, const Credentials& creds) const override;
  // The inode and the deleted flag go to the codec together with the codec link type from
  // CodecLinkType.
  std::vector<ObjectKey> LinkNames(const ObjectKey& path, const char* target, LinkKind kind,
                                   uint64_t inode, bool deleted,
                                   const Credentials& creds) const override;
  // The link is passed in its absolute form.
  std::vector<ObjectKey> BacklinkNames(const ObjectKey& original, const ObjectKey& link,
                                       bool deleted, const Credentials& creds) const override;

 private:
  // Held by value and the only state; it never changes after construction, since every method is
  // const.
  AttributeCodec::SidefileFolders folders_;
};

// The codec's link type of a store's link kind; unknown kinds are plain
// symbolic links.
AttributeCodec::SymlinkType CodecLinkType(AttributeStore::LinkKind kind);

// Name texts as URIs: empty when any one does not parse, never partial.
std::vector<CloudUri> Uris(const std::vector<std::string>& names);
// Name texts as keys, leading '/' characters removed.
std::vector<ObjectKey> Keys(const std::vector<std::string>& names);
// The split length and key length of `creds` as sizes.
size_t SplitAt(const Credentials& creds);
// MaxPath reads max_path_size and SplitAt reads split_at, each clamped so that a negative becomes
// 0 rather than a huge size_t.
size_t MaxPath(const Credentials& creds);
