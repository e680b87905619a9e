#pragma once

// The names under which attribute maps and listing-record lists travel.

#include <map>
#include <string>

#include "ClientFS/CommonCacheAttributes.h"
#include "ClientFS/TransportRecord.h"

class CommonCacheMetadataMap {
 public:
  using Attributes = CommonCacheMetadataMap_Attributes;
  // Keyed by the 16-byte record hash, as raw bytes.
  using AttributeMap = std::map<std::string, CommonCacheMetadataMap_Attributes>;
  using TransportRecordList = CloudList::TransportRecordList;
};
