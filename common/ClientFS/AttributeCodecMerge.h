#pragma once

// The consolidation merge: folds a directory's attribute sidefiles older than
// a bound into a new directory consolidation and says which sidefiles may
// then go. It only plans; the caller writes and deletes. The plan never
// changes what a client reads: it is checked object by object against the
// read path's fold, and a merge that would change a reading is not made.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecHashes.h"
#include "ClientFS/AttributeCodecTable.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/CommonCacheAttributes.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

// Reads back the full hashes stored with the consolidation whose first part
// is at the given URI; the count is the number of its entries.
using RecoverHashes = std::function<std::vector<Hash128>(const CloudUri&, unsigned long)>;

// What a caller that checks a plan beyond this folder holds back from it.
struct MergeRestraint {
  // Sorted record hashes of objects whose states are merged into no new
  // consolidation.
  std::vector<Hash128> held;
  // False: no new consolidation at all, only what may go at once.
  bool consolidate = true;
};

// `consolidation_time` is both the bound (states before it are merged) and
// the new consolidation's time stamp. Returns it when a new consolidation is
// due (its part names in `to_create`, or none when it has no entries), 0 when
// nothing is to be written. `to_delete` may be applied in both cases;
// `to_create`, `hashes_to_write` (replaced: the full hashes of the new
// entries, to store with it) and `to_delete_if_successful` (applied once the
// new parts exist) only for a non-zero result. `restraint` holds back what a
// caller that checks the plan beyond this folder asks.
uint64_t ConsolidateFolderWithThreshold(
    const CloudUri& path, uint64_t consolidation_period_sec, uint64_t consolidation_grace_sec,
    const IParseUri& uri_parser, const CloudList::TransportRecordList& passed_records,
    const CloudList::TransportRecordList& attr_records, std::set<CloudUri>& to_delete,
    std::set<CloudUri>& to_delete_if_successful, std::vector<std::string>& to_create,
    RecoverHashes recover_n_hashes_from_uri, std::string& hashes_to_write,
    int64_t consolidation_time, uint64_t split_at, uint64_t max_path,
    const SidefileFolders& folders, const MergeRestraint& restraint = {});

// Removes the entries whose object is no longer listed (and duplicates of a
// hash); true when it removed any.
bool DeleteObsoleteFromConsolidated(const IParseUri& uri_parser,
                                    const CloudList::TransportRecordList& records,
                                    std::shared_ptr<ConsolidatedAttributes>& existing_attributes,
                                    const CloudUri& directory, const SidefileFolders& folders);

// Folds the merge candidates (object by object, each object's states in read
// order with their source time in timestamp_nsec) with the table's entry of
// that object into one entry. True when the table changed enough to be
// rewritten: some entry changed, or at least two entries result. Then
// `to_merge` holds exactly the entries appended for objects the table did
// not hold; otherwise table and `to_merge` are unchanged.
bool CombineWithConsolidated(std::shared_ptr<ConsolidatedAttributes>& existing_attributes,
                             std::vector<CommonCacheMetadataMap_Attributes>& to_merge,
                             std::set<CloudUri>& to_delete);

}  // namespace AttributeCodec
