// Folder maintenance of the single-folder store: consolidation, the
// newer-consolidation check and marker resolution. The codec does the work;
// the store adds the clock, its folder and the caller's settings, and turns
// names into URIs. The migration planner never calls them.

#include <limits>

#include "ClientFS/AttributeCodecDirConsolidation.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecMarkerResolution.h"
#include "ClientFS/AttributeCodecMerge.h"
#include "ClientFS/AttributeCodecNewerConsolidation.h"
#include "ClientFS/AttributeStoreLegacy.h"

namespace {

// The bound of a consolidation run now: the start of the current period,
// moved back by the grace time. None when there is no period or the bound
// would lie before the epoch.
std::optional<int64_t> ConsolidationTimeNow(uint64_t period_sec, uint64_t grace_sec) {
  // For example, a clock of 1000 with a 300 s period gives a period start of 900. A grace of 100
  // passes, while a grace of 1000 gives none. The final value comes from the codec, which receives
  // now rather than the period start.
  const time_t clock = AttributeCodec::Now().tv_sec;
  // A zero period would make the modulo below divide by zero, and a clock at or before the epoch
  // is rejected before it becomes unsigned.
  if (period_sec == 0 || clock <= 0) return std::nullopt;
  const uint64_t now = uint64_t(clock);
  const uint64_t period_start = now - now % period_sec;
  if (period_start < grace_sec) return std::nullopt;
  return int64_t(AttributeCodec::ConsolidationTimeFromTimestampSec(now, period_sec, grace_sec));
}

}  // namespace

uint64_t LegacySidefileStore::ConsolidateFolder(
    const CloudUri& path, uint64_t period_sec, uint64_t grace_sec, const IParseUri& uri_parser,
    const TransportRecordList& objects, const TransportRecordList& attribute_records,
    std::set<CloudUri>& to_delete, std::set<CloudUri>& to_delete_if_successful,
    std::vector<CloudUri>& to_create,
    std::function<std::vector<Hash128>(const CloudUri&, unsigned long)> recover_hashes,
    std::string& hashes_to_write, const Credentials& creds) const {
  // The unrestrained form: an empty MergeRestraint, with recover_hashes moved into the codec's
  // callback type.
  return ConsolidateFolderRestrained(path, period_sec, grace_sec, uri_parser, objects,
                                     attribute_records, to_delete, to_delete_if_successful,
                                     to_create, std::move(recover_hashes), hashes_to_write, creds,
                                     {});
}

uint64_t LegacySidefileStore::ConsolidateFolderRestrained(
    const CloudUri& path, uint64_t period_sec, uint64_t grace_sec, const IParseUri& uri_parser,
    const TransportRecordList& objects, const TransportRecordList& attribute_records,
    std::set<CloudUri>& to_delete, std::set<CloudUri>& to_delete_if_successful,
    std::vector<CloudUri>& to_create, AttributeCodec::RecoverHashes recover_hashes,
    std::string& hashes_to_write, const Credentials& creds,
    const AttributeCodec::MergeRestraint& restraint) const {
  const std::optional<int64_t> consolidation_time = ConsolidationTimeNow(period_sec, grace_sec);
  // No bound means nothing is consolidated, and the output containers are left as they came.
  if (!consolidation_time) return 0;
  std::vector<std::string> names;
  // The codec writes the names to create as texts, which are turned into URIs below.
  const uint64_t result = AttributeCodec::ConsolidateFolderWithThreshold(
      path, period_sec, grace_sec, uri_parser, objects, attribute_records, to_delete,
      to_delete_if_successful, names, std::move(recover_hashes), hashes_to_write,
      *consolidation_time, SplitAt(creds), MaxPath(creds), folders_, restraint);
  to_create = Uris(names);
  // Uris returns an empty list when any name fails to parse, so a shorter list means failure.
  // Every output is then cleared so the caller acts on no partial plan, and to_create is already
  // empty.
  if (to_create.size() < names.size()) {
    to_delete.clear();
    to_delete_if_successful.clear();
    hashes_to_write.clear();
    return 0;
  }
  return result;
}

bool LegacySidefileStore::CheckNewerConsolidations(const TransportRecordList& attribute_records,
                                                   const CloudUri& path,
                                                   uint64_t consolidation_time) const {
  // The consolidation time here is the caller's, not the clock's.
  return AttributeCodec::CheckNewerConsolidations(attribute_records, path, consolidation_time,
                                                  folders_);
}

bool LegacySidefileStore::AmbiguousMarkerResolution(
    const CloudUriParts& parent, const IParseUri& uri_parser, const TransportRecordList& objects,
    const TransportRecordList& markers, std::vector<CloudUriParts>& to_remove,
    std::set<CloudUri>& ambiguous_directories, const Credentials& creds) const {
  // The marker steps get the clamped split length and folders_, but no maximum path size.
  return AttributeCodec::AmbiguousMarkerResolution(parent, uri_parser, objects, markers, to_remove,
                                                   ambiguous_directories, SplitAt(creds), folders_);
}

bool LegacySidefileStore::FilterDirectoriesAndGetMarkersToAdd(
    const CloudUriParts& parent, const IParseUri& uri_parser,
    std::vector<CloudUriParts>& markers_to_add, TransportRecordList& objects,
    const TransportRecordList& markers, const std::set<CloudUri>& not_dead_directories,
    const std::set<CloudUri>& dead_directories, const Credentials& creds) const {
  // objects is passed by non-const reference, so the codec may change the caller's list.
  return AttributeCodec::FilterDirectoriesAndGetMarkersToAdd(
      parent, uri_parser, markers_to_add, objects, markers, not_dead_directories, dead_directories,
      SplitAt(creds), folders_);
}

bool LegacySidefileStore::CompleteMarkerResolution(
    const CloudUri& path, const IParseUri& uri_parser, const TransportRecordList& objects,
    const TransportRecordList& markers, std::vector<CloudUriParts>& to_remove,
    std::vector<CloudUriParts>& to_add, std::set<CloudUri>& to_remove_if_not_concrete,
    const Credentials& creds) const {
  // to_remove, to_add and to_remove_if_not_concrete are all handed to the codec by reference, to
  // be filled in the one call.
  return AttributeCodec::CompleteMarkerResolution(path, uri_parser, objects, markers, to_remove,
                                                  to_add, to_remove_if_not_concrete, SplitAt(creds),
                                                  folders_);
}
