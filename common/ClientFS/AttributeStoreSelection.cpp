/*
 * Chooses the attribute store for a caller's credentials from four stores shared by the whole
 * process. It also provides helpers that move a folder's records out of a listing, remove
 * attribute listings in a list-then-remove order, and form the cache key of an entry's legacy
 * attribute folder.
 */
#include "ClientFS/AttributeStoreSelection.h"

#include <algorithm>

#include "ClientFS/AttributeStoreDual.h"
#include "ClientFS/AttributeStoreLegacy.h"

namespace {

// Built on first use and never destroyed, so references stay valid for
// threads still running while the process exits.
struct SelectableStores {
  const AttributeStore& legacy;
  const AttributeStore& qb;
  const AttributeStore& migration;
  const AttributeStore& rollback;
};

const SelectableStores& Stores() {
  // A function-local static is initialised once, even when several threads reach it first at the
  // same time.
  static const SelectableStores stores{
      *new LegacySidefileStore(AttributeCodec::LegacyFolders),
      *new LegacySidefileStore({AttributeCodec::QB_FOLDER, true}),
      *new DualSidefileStore(false),
      *new DualSidefileStore(true),
  };
  return stores;
}

}  // namespace

const AttributeStore& AttributeStoreFor(const Credentials& creds) {
  const SelectableStores& stores = Stores();
  // The posix mode decides when it is a ".qb" mode; otherwise the ".qb" tag does.
  const Credentials::PosixMode mode =
      Credentials::IsQbPosixMode(creds.posix) ? creds.posix : creds.qb_tag;
  if (!Credentials::IsQbPosixMode(mode)) return stores.legacy;
  // The legacy-writing check comes before the both-folders check, so a mode that satisfies both
  // gets the rollback store.
  if (Credentials::WritesLegacyFolder(mode)) return stores.rollback;
  if (Credentials::ReadsBothFolders(mode)) return stores.migration;
  return stores.qb;
}

std::unique_ptr<AttributeStore> SidefileStoreIn(const AttributeCodec::SidefileFolders& folders) {
  // Each call makes a new store owned by the caller.
  return std::make_unique<LegacySidefileStore>(folders);
}

CloudList::TransportRecordList TakeFolderRecords(const AttributeStore& store,
                                                 const IParseUri& parser,
                                                 CloudList::TransportRecordList& records,
                                                 const ObjectKey& dir) {
  // The stable partition keeps the order of both groups, with records inside the folder moved to
  // the end.
  const auto outside = std::stable_partition(
      records.begin(), records.end(), [&](const CloudList::TransportRecordPtr& record) {
        return !store.IsWithinFolder(parser.ParseUri(record->Uri()), dir);
      });
  CloudList::TransportRecordList taken(std::make_move_iterator(outside),
                                       std::make_move_iterator(records.end()));
  // Drops the moved-from tail.
  records.erase(outside, records.end());
  return taken;
}

namespace {

bool ListsLink(const AttributeStore& store, const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return store.IsSymlinkRecord(ObjectKey::Parse(name));
  });
}

}  // namespace

int RemoveAttributeListings(
    const AttributeStore& store, const std::vector<CloudUriParts>& folders,
    bool* are_there_symlinks,
    const std::function<int(const CloudUriParts&, std::vector<std::string>&)>& list,
    const std::function<int(const CloudUriParts&, const std::vector<std::string>&)>& remove) {
  // Every folder is listed before anything is removed, so a listing failure or a found link leaves
  // all folders intact.
  std::vector<std::vector<std::string>> listed(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    if (list(folders[i], listed[i]) != 0) return -1;
    if (are_there_symlinks != nullptr && ListsLink(store, listed[i])) {
      *are_there_symlinks = true;
      // When links are being looked for, finding one returns 0 with nothing removed.
      return 0;
    }
  }
  int result = 0;
  for (size_t i = 0; i < folders.size(); ++i) {
    // Empty listings are skipped; a failed removal does not stop the others, but the result
    // becomes -1.
    if (!listed[i].empty() && remove(folders[i], listed[i]) != 0) result = -1;
  }
  return result;
}

std::string AttributeCacheKey(const CloudUriParts& entry) {
  // The key is account/, the bucket, a slash unless the prefix is "/", then the prefix and the
  // key; bucket "b", prefix "p/" and key "x" give "b/p/x".
  const CloudUriParts folder = AttributeCodec::GetStatsSubdir(entry, AttributeCodec::LegacyFolders);
  std::string key;
  if (!folder.account.empty()) key += folder.account + '/';
  key += folder.bucket;
  if (folder.prefix != "/") key += '/';
  key += folder.prefix;
  key += folder.key;
  return key;
}
