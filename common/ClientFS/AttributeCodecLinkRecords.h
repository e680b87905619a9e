#pragma once

// The links of one directory rebuilt from the link sidefiles listed in its
// sidefile folders: every state of every link is kept under its date stamp,
// split payloads and long names are put back together, and the newest state
// of each link becomes a listing record.

#include <map>
#include <set>
#include <string>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecHashes.h"
#include "ClientFS/CommonCacheAttributes.h"
#include "ClientFS/TransportRecord.h"

namespace AttributeCodec {

// Only NO against the other two values makes a difference.
enum Selective : uint32_t { NO = 0, YES = 1, TRIMDEL = 2 };

// The folders a link record is read in: the reserved folder its path lies
// in, else `folders`.
SidefileFolders LinkRecordFolders(const CloudUri& uri, const SidefileFolders& folders);
// Whether `uri` names something in the link sub-folder of the folder it is
// read in: the only records links are read from.
bool InLinkSubfolder(const CloudUri& uri, const SidefileFolders& folders);

// Empties `found_symlinks` and fills it with the link records of
// `stat_records`. A selective mode also reads the caller's previous records
// and adds an incomplete record (time 0, empty target) for split links; the
// result tells whether one was added. `multimap` is accepted and untouched.
// `undecodable`, when given, gets the parts of every split link or back link
// whose parts are all listed but whose payload does not read.
bool ParseSymLinkRecords(
    const CloudList::TransportRecordList& stat_records,
    CloudList::TransportRecordList& found_symlinks, Selective selective,
    std::map<TruncatedHash128, std::map<long, CommonCacheMetadataMap_Attributes>>* multimap,
    std::string directory_print, const SidefileFolders& folders,
    std::set<CloudUri>* undecodable = nullptr);

}  // namespace AttributeCodec
