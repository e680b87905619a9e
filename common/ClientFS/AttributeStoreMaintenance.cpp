// Folder maintenance (consolidation, the newer-consolidation check and
// marker resolution) of the single-folder and the dual store. Until it is
// built every operation here reports that it did nothing and changes none
// of its outputs; the migration planner never calls them.

#include "ClientFS/AttributeStoreDual.h"
#include "ClientFS/AttributeStoreLegacy.h"

uint64_t LegacySidefileStore::ConsolidateFolder(
    const CloudUri&, uint64_t, uint64_t, const IParseUri&, const TransportRecordList&,
    const TransportRecordList&, std::set<CloudUri>&, std::set<CloudUri>&, std::vector<CloudUri>&,
    std::function<std::vector<Hash128>(const CloudUri&, unsigned long)>, std::string&,
    const Credentials&) const {
  return 0;
}

bool LegacySidefileStore::CheckNewerConsolidations(const TransportRecordList&, const CloudUri&,
                                                   uint64_t) const {
  return false;
}

bool LegacySidefileStore::AmbiguousMarkerResolution(const CloudUriParts&, const IParseUri&,
                                                    const TransportRecordList&,
                                                    const TransportRecordList&,
                                                    std::vector<CloudUriParts>&,
                                                    std::set<CloudUri>&, const Credentials&) const {
  return false;
}

bool LegacySidefileStore::FilterDirectoriesAndGetMarkersToAdd(
    const CloudUriParts&, const IParseUri&, std::vector<CloudUriParts>&, TransportRecordList&,
    const TransportRecordList&, const std::set<CloudUri>&, const std::set<CloudUri>&,
    const Credentials&) const {
  return false;
}

bool LegacySidefileStore::CompleteMarkerResolution(const CloudUri&, const IParseUri&,
                                                   const TransportRecordList&,
                                                   const TransportRecordList&,
                                                   std::vector<CloudUriParts>&,
                                                   std::vector<CloudUriParts>&, std::set<CloudUri>&,
                                                   const Credentials&) const {
  return false;
}

uint64_t DualSidefileStore::ConsolidateFolder(
    const CloudUri&, uint64_t, uint64_t, const IParseUri&, const TransportRecordList&,
    const TransportRecordList&, std::set<CloudUri>&, std::set<CloudUri>&, std::vector<CloudUri>&,
    std::function<std::vector<Hash128>(const CloudUri&, unsigned long)>, std::string&,
    const Credentials&) const {
  return 0;
}

bool DualSidefileStore::CheckNewerConsolidations(const TransportRecordList&, const CloudUri&,
                                                 uint64_t) const {
  return false;
}

bool DualSidefileStore::AmbiguousMarkerResolution(const CloudUriParts&, const IParseUri&,
                                                  const TransportRecordList&,
                                                  const TransportRecordList&,
                                                  std::vector<CloudUriParts>&, std::set<CloudUri>&,
                                                  const Credentials&) const {
  return false;
}

bool DualSidefileStore::FilterDirectoriesAndGetMarkersToAdd(
    const CloudUriParts&, const IParseUri&, std::vector<CloudUriParts>&, TransportRecordList&,
    const TransportRecordList&, const std::set<CloudUri>&, const std::set<CloudUri>&,
    const Credentials&) const {
  return false;
}

bool DualSidefileStore::CompleteMarkerResolution(const CloudUri&, const IParseUri&,
                                                 const TransportRecordList&,
                                                 const TransportRecordList&,
                                                 std::vector<CloudUriParts>&,
                                                 std::vector<CloudUriParts>&, std::set<CloudUri>&,
                                                 const Credentials&) const {
  return false;
}
