#pragma once

// How a client that serves a bucket gets its store, and the chores every
// client of the stores shares: taking a directory's sidefile records out of
// a listing, clearing the attribute sidefiles of folders, and the key under
// which a directory's attributes are cached.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeStoreInterface.h"

// The store of the bucket's sidefile mode: `posix` when it is a sidefile
// mode, else `qb_tag`. The stores live for the whole process and are shared;
// the caller never owns one.
const AttributeStore& AttributeStoreFor(const Credentials& creds);

// A new store of the one folder `folders`, owned by the caller.
std::unique_ptr<AttributeStore> SidefileStoreIn(const AttributeCodec::SidefileFolders& folders);

// Moves the records that lie in the sidefile folder of `dir` (bucket-relative,
// empty for the root, else ending in '/') out of `records` and returns them;
// both lists keep listing order.
CloudList::TransportRecordList TakeFolderRecords(const AttributeStore& store,
                                                 const IParseUri& parser,
                                                 CloudList::TransportRecordList& records,
                                                 const ObjectKey& dir);

// Lists every folder, then removes what was listed; 0 on success, -1 when a
// listing or a removal fails (a failed listing removes nothing). When
// `are_there_symlinks` is given and a link record is listed, it is set and
// nothing is removed, since links cannot be rebuilt from the other
// sidefiles.
int RemoveAttributeListings(
    const AttributeStore& store, const std::vector<CloudUriParts>& folders,
    bool* are_there_symlinks,
    const std::function<int(const CloudUriParts&, std::vector<std::string>&)>& list,
    const std::function<int(const CloudUriParts&, const std::vector<std::string>&)>& remove);

// The cache key of the directory that holds `entry`: one key for all its
// entries, in legacy-folder terms whatever folder a store uses.
std::string AttributeCacheKey(const CloudUriParts& entry);
