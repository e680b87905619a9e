#pragma once

// The newest marker of each subdirectory in one sidefile folder.

#include <map>
#include <string>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecMarkers.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

// Encoded subdirectory name (the marker name without its sign) -> the
// newest marker of that name among `markers`; older markers and invalid
// names are left out.
std::map<std::string, AttributeCodec::MarkerObject> LatestMarkers(
    const CloudUri& path, const IParseUri& uri_parser,
    const CloudList::TransportRecordList& markers, const AttributeCodec::SidefileFolders& folders);
