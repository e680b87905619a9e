#include "ClientFS/AttributeStoreSplit.h"

#include "ClientFS/AttributeCodecFolders.h"

std::pair<CloudList::TransportRecordList, CloudList::TransportRecordList> SplitByFolder(
    const CloudList::TransportRecordList& records) {
  // Room for every record on either side, in one walk: pages never written
  // cost no memory, and a directory of a million sidefiles is walked once.
  std::pair<CloudList::TransportRecordList, CloudList::TransportRecordList> split;
  split.first.reserve(records.size());
  split.second.reserve(records.size());
  for (const CloudList::TransportRecordPtr& record : records) {
    auto& side = AttributeCodec::InQbFolder(record->Uri().Rest()) ? split.second : split.first;
    side.push_back(record);
  }
  return split;
}
