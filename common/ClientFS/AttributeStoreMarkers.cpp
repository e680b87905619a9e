/*
 * Reduces a folder's marker records to the newest marker per subdirectory name by running the
 * codec's marker map computation and discarding its obsolete list.
 */
#include "ClientFS/AttributeStoreMarkers.h"

#include <vector>

std::map<std::string, AttributeCodec::MarkerObject> LatestMarkers(
    const CloudUri& path, const IParseUri& uri_parser,
    const CloudList::TransportRecordList& markers, const AttributeCodec::SidefileFolders& folders) {
  std::vector<CloudUriParts> obsolete;
  std::map<std::string, AttributeCodec::MarkerObject> latest;
  // The obsolete parts are computed but dropped, and nullptr is passed for the optional argument.
  AttributeCodec::GetMarkerMapComputeObsolete(path, uri_parser, markers, obsolete, latest, nullptr,
                                              folders);
  return latest;
}
