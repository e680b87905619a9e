#pragma once

// Writes bucket listings for tamo-sidefiles whose sidefile names come from
// the project's own writers: single-attribute sidefiles, partial and
// directory consolidations, ACLs, links with back links, markers and the
// sync-info object, in the legacy folder or in ".qb".

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ClientFS/AttributeStoreLegacy.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/CommonCacheAttributes.h"

namespace listing_test {

enum class Folder { Legacy, Qb };

// What one entry's sidefile says; a zero time leaves that field out.
struct EntryAttributes {
  uint32_t mode = 0644;
  uint32_t uid = 1000;
  uint32_t gid = 1000;
  time_t mtime_sec = 0;
  time_t ctime_sec = 0;
  long mtime_nsec = 0;
  long ctime_nsec = 0;
  std::string acl;          // empty: no ACL
  std::string default_acl;  // empty: no default ACL
};

struct NamedAttributes {
  std::string name;
  EntryAttributes attributes;
};

// The "dir" block of one directory; every method adds listing lines.
class DirectoryListing {
 public:
  // `dir` is bucket-relative: "" for the root, else ending in '/'.
  DirectoryListing(std::string bucket, std::string dir, Credentials creds = {});

  void File(const std::string& name, uint64_t time_ms);
  void Subdir(const std::string& name, uint64_t time_ms);

  // A single-attribute sidefile written at `written_sec`, with the ACL
  // sidefiles of its texts.
  void Single(const std::string& name, const EntryAttributes& attributes, time_t written_sec,
              Folder folder = Folder::Legacy);
  // One partial consolidation of several entries.
  void Partial(const std::vector<NamedAttributes>& entries, time_t written_sec,
               Folder folder = Folder::Legacy);
  // A directory consolidation dated `table_sec`, its hashes cut to 4 bytes
  // (more where a large directory needs them to tell its entries apart).
  void Consolidation(const std::vector<NamedAttributes>& entries, time_t table_sec,
                     Folder folder = Folder::Legacy);
  // The same in the legacy folder, its payload cut short by `cut` bytes
  // before it was named: every part and the payload hash agree, but it does
  // not decode. Without `last_part` its last part is not listed. Returns the
  // keys listed, in order.
  std::vector<std::string> CutConsolidation(const std::vector<NamedAttributes>& entries,
                                            time_t table_sec, size_t cut, bool last_part = true);

  void Symlink(const std::string& name, const std::string& target, time_t stamp_sec,
               Folder folder = Folder::Legacy);
  // A hard link `name` to the original `original` (a name of this
  // directory), and the original with its back references.
  void HardLink(const std::string& name, const std::string& original, uint64_t inode,
                time_t stamp_sec, Folder folder = Folder::Legacy);
  void Original(const std::string& name, uint64_t inode, const std::vector<std::string>& links,
                time_t stamp_sec, Folder folder = Folder::Legacy);
  void DeletedLink(const std::string& name, time_t stamp_sec, Folder folder = Folder::Legacy);
  // The link sidefiles of any state of one entry, dated `stamp_sec`.
  void Link(const std::string& name, const std::string& target, bool deleted,
            AttributeCodec::SymlinkType type, uint64_t inode, time_t stamp_sec, Folder folder);
  // The back link of `original` (a name of this directory) to `link`, or
  // its deletion.
  void BackLink(const std::string& original, const std::string& link, bool deleted,
                time_t stamp_sec, Folder folder = Folder::Legacy);

  void SubdirMarker(const std::string& name, bool positive, uint64_t time_ms,
                    Folder folder = Folder::Legacy);
  void OwnMarker(uint64_t time_ms, Folder folder = Folder::Legacy);
  void SyncInfo(uint64_t time_ms, Folder folder = Folder::Legacy);
  // Any sidefile key, bucket-relative.
  void Sidefile(const std::string& key, uint64_t time_ms);

  // "dir", the lines in the order added, "end".
  std::string Text() const;
  // The record hash of an entry of this directory.
  std::string RecordHash(const std::string& name) const;
  const std::string& dir() const { return dir_; }

 private:
  const LegacySidefileStore& Store(Folder folder) const;
  std::string Key(const std::string& name) const { return dir_ + name; }
  CloudUri FolderUri(Folder folder) const;
  CommonCacheMetadataMap_Attributes Record(const std::string& name,
                                           const EntryAttributes& attributes, time_t time_sec,
                                           Folder folder);
  std::vector<std::string> ConsolidationNames(const std::vector<NamedAttributes>& entries,
                                              time_t table_sec, Folder folder);
  std::vector<CommonCacheMetadataMap_Attributes> Records(
      const std::vector<NamedAttributes>& entries, time_t time_sec, Folder folder);
  // Writes the ACL sidefiles of a text the first time it is met.
  std::string AclHash(const std::string& text, Folder folder, time_t time_sec);
  // Lists the names' keys and returns them.
  std::vector<std::string> Names(const std::vector<CloudUri>& names, uint64_t time_ms);
  void Keys(const std::vector<std::string>& keys, uint64_t time_ms);

  std::string bucket_;
  std::string dir_;
  Credentials creds_;
  std::vector<std::string> lines_;
  std::set<std::pair<Folder, std::string>> acls_written_;
};

// The "bucket" line of a listing.
std::string BucketLine(const std::string& bucket);

}  // namespace listing_test
