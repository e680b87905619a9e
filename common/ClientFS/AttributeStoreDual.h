/*
 * Declares the dual attribute store, which holds two LegacySidefileStore instances, one per
 * folder, and a flag saying which of them receives writes. Reads split the records by folder and
 * parse every record with the legacy store and only the ".qb" records with the ".qb" store. The
 * two readings are then merged per record hash, and the ACL texts are merged as well. The split
 * steps are public so that a checker can read one folder once and reuse that reading. The flag is
 * fixed at construction.
 */
#pragma once

// The store for the time a bucket moves between folders: it reads both
// folders, the legacy one and ".qb", and writes one of them.

#include "ClientFS/AttributeStoreLegacy.h"

// Implements AttributeStore by routing each call to legacy_ or qb_; write_() picks the written
// store from writes_legacy_.
class DualSidefileStore : public AttributeStore {
 public:
  using AclTexts = std::map<std::string, std::string>;
  // What one folder gives: its records, flat, and its ACL texts.
  struct FolderReading {
    // One folder's folded records; MergeRecords walks them expecting hash order.
    AttributeCodec::FoldedRecords attrs;
    // ACL texts keyed by their hash, which depends on the folder path they were salted with.
    AclTexts acls;
  };

  // Both inner stores reserve both folder names.
  explicit DualSidefileStore(bool writes_legacy)
      : legacy_({AttributeCodec::LEGACY_FOLDER, true}),
        qb_({AttributeCodec::QB_FOLDER, true}),
        writes_legacy_(writes_legacy) {}

  std::vector<CloudUriParts> AttributeListings(const CloudUriParts& entry) const override;
  std::optional<CloudUriParts> AttributeFolder(const CloudUriParts& entry) const override;
  std::vector<CloudUriParts> SymlinkListings(const CloudUriParts& entry, const std::string& name,
                                             bool hashed) const override;
  // Splits the records by folder, fills `symlinks` from all records, reads both folders, merges
  // the ACLs into `acls`, and returns the records merged per hash.
  AttributeMap ParseAttributes(const IParseUri& uri_parser,
                               const TransportRecordList& attribute_records,
                               const TransportRecordList& objects,
                               std::map<std::string, std::string>& acls,
                               TransportRecordList& symlinks,
                               const CloudUri& listed) const override;
  void PrintAttributes(const IParseUri& uri_parser, const TransportRecordList& attribute_records,
                       const TransportRecordList& objects,
                       const std::string& directory) const override;
  // Handled by the legacy store alone.
  bool ParseSymlinks(const TransportRecordList& records, TransportRecordList& symlinks,
                     const CloudUri& listed, bool selective) const override;

  // The steps of ParseAttributes, for a caller that reads one folder once
  // and merges it with several readings of the other. The legacy store
  // reads every record, the ".qb" store the ".qb" records.
  FolderReading ReadLegacy(const IParseUri& uri_parser,
                           const TransportRecordList& attribute_records,
                           const TransportRecordList& objects, const CloudUri& listed) const;
  // Reads only the records it is given, so callers pass the ".qb" half of the split.
  FolderReading ReadQb(const IParseUri& uri_parser, const TransportRecordList& qb_records,
                       const TransportRecordList& objects, const CloudUri& listed) const;
  // Per record hash the ".qb" record, unless the legacy one is newer.
  static AttributeCodec::FoldedRecords MergeRecords(const AttributeCodec::FoldedRecords& legacy,
                                                    const AttributeCodec::FoldedRecords& qb);
  // Both folders' ACL texts into `acls`, those of the folder not written also
  // under their written-folder hash; warns when the legacy folder is written
  // after ".qb". Of each list it reads only whether it is empty, its first
  // record and its newest listing time.
  void MergeAcls(const IParseUri& uri_parser, const TransportRecordList& legacy_records,
                 const TransportRecordList& qb_records, const AclTexts& legacy_acls,
                 const AclTexts& qb_acls, AclTexts& acls, const CloudUri& listed) const;
  bool IsInternal(const CloudUri& uri) const override;
  bool IsInternal(const ObjectKey& key) const override;
  std::optional<CloudUri> OwningDirectory(const CloudUri& uri) const override;
  bool IsInternalName(std::string_view name) const override;
  bool IsSymlinkRecord(const CloudUri& uri) const override;
  bool IsSymlinkRecord(const ObjectKey& key) const override;
  std::vector<CloudUri> AttributeNames(const CloudUri& folder_uri,
                                       const std::vector<CommonCacheMetadataMap_Attributes>& attrs,
                                       const Credentials& creds) const override;
  CloudUriParts DirMatchingFolder(CloudUriParts uri) const override;
  bool IsWithinFolder(const CloudUriParts& uri, const ObjectKey& dir) const override;
  // Legacy paths, then ".qb" paths, then, when legacy is written, the first legacy path again.
  std::vector<CloudUri> SyncInfoPaths(const CloudUri& bucket) const override;
  CloudUriParts DirectoryMarker(CloudUriParts dir) const override;
  bool IsDirectoryMarker(const CloudUri& uri) const override;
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
  bool EncodedDirMarkers(const CloudUriParts& dir, CloudUriParts& positive, CloudUriParts& negative,
                         const Credentials& creds) const override;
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
  std::string AclHash(const CloudUriParts& entry, const uint8_t* acl, size_t size) const override;
  std::vector<CloudUri> AclNames(const CloudUri& folder, const std::string& hash,
                                 const std::string& acl, const Credentials& creds) const override;
  std::vector<ObjectKey> LinkNames(const ObjectKey& path, const char* target, LinkKind kind,
                                   uint64_t inode, bool deleted,
                                   const Credentials& creds) const override;
  std::vector<ObjectKey> BacklinkNames(const ObjectKey& original, const ObjectKey& link,
                                       bool deleted, const Credentials& creds) const override;

 private:
  // The store that names new objects: legacy when writes_legacy_ is set, otherwise ".qb".
  const LegacySidefileStore& write_() const { return writes_legacy_ ? legacy_ : qb_; }
  // The opposite choice to write_().
  const LegacySidefileStore& other_() const { return writes_legacy_ ? qb_ : legacy_; }

  // Built with the legacy folder name; it reserves both names, so it recognises records of either
  // folder.
  LegacySidefileStore legacy_;
  // Built with the ".qb" folder name and also reserving both names; only the folder it reads and
  // writes differs.
  LegacySidefileStore qb_;
  // Chooses the written folder for new names, for the repeated sync path and for where MergeAcls
  // refiles ACL texts.
  bool writes_legacy_;
};
