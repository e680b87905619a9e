#pragma once

// Which attribute sidefiles of a directory the consolidation merge may delete
// at once, which may go once a new directory consolidation is stored, which
// must stay, and which states of which objects go into that consolidation.
// Nothing here changes a sidefile: it fills the caller's containers.

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecMergeHistory.h"
#include "ClientFS/AttributeCodecPayloadGathering.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/CommonCacheAttributes.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

// A superseded state younger than this stays: its writer may still be
// listing the folder.
inline constexpr time_t CLEAN_AGE_SEC = 10;

using AclFiles = std::map<std::string, std::vector<CloudUri>>;

// Classifies the attribute sidefiles of one directory. `to_merge` receives,
// object by object in the read path's order, the states older than
// `consolidation_bound_sec` that the new consolidation takes over (each with
// its record hash, and its source time in timestamp_nsec); their sidefiles go
// to `to_delete_if_consolidation_happens`. Superseded states whose fields
// newer states carry go to `to_delete`, as does whatever belongs to no listed
// object. `acl_to_delete` gets the ACL payloads that no remaining state
// refers to; `merged_files` the parts of the directory consolidations.
void GetEntriesToDeleteOrMerge(
    const IParseUri& uri_parser, const CloudList::TransportRecordList& records,
    const CloudList::TransportRecordList& stat_records, std::set<CloudUri>& to_delete,
    std::set<CloudUri>& to_delete_if_consolidation_happens, AclFiles& acl_to_delete,
    std::vector<CommonCacheMetadataMap_Attributes>& to_merge, std::set<CloudUri>& merged_files,
    uint64_t consolidation_bound_sec, const SidefileFolders& folders);

namespace merge {

enum class Fate : uint8_t { KEEP, DELETE_NOW, DELETE_ON_SUCCESS };

struct SingleUnit {
  std::vector<CloudUri> files;
  Fate fate = Fate::KEEP;
};

struct PartialUnit {
  std::vector<CloudUri> files;
  std::vector<std::string> acl_refs;  // every ACL hash its rows name
  bool mergeable = false;
  Fate fate = Fate::KEEP;
};

// The classification with everything the merge needs to check it.
struct FolderPlan {
  std::vector<Hash128> listed;  // sorted, distinct
  // The states of listed objects from single-attribute payloads and partial
  // consolidations, sorted by ReadOrder.
  std::vector<State> states;
  std::vector<SingleUnit> singles;
  std::vector<PartialUnit> partials;
  std::map<std::string, AclPayloadInfo> acls;
  std::set<CloudUri> unusable;  // goes whatever happens
  std::set<CloudUri> merged_files;
  std::vector<Attributes> to_merge;

  bool IsListed(const Hash128& hash) const;
  Fate FateOf(const State& state) const;
  // Sidefiles by fate, into the two deletion sets.
  void CollectFiles(std::set<CloudUri>& to_delete, std::set<CloudUri>& to_delete_on_success) const;
  // The ACL payloads that no state surviving in either outcome names.
  AclFiles UnusedAcls(const SidefileFolders& folders) const;
};

// The states of the `held` objects (sorted record hashes) are merged into
// no new consolidation.
FolderPlan PlanFolder(const IParseUri& uri_parser, const CloudList::TransportRecordList& records,
                      const CloudList::TransportRecordList& stat_records,
                      uint64_t consolidation_bound_sec, time_t now_sec,
                      const SidefileFolders& folders, const std::vector<Hash128>& held = {});

}  // namespace merge
}  // namespace AttributeCodec
