#include "ClientFS/AttributeStoreSplit.h"

#include "ClientFS/AttributeCodecFolders.h"

std::pair<CloudList::TransportRecordList, CloudList::TransportRecordList> SplitByFolder(
    const CloudList::TransportRecordList& records) {
  std::pair<CloudList::TransportRecordList, CloudList::TransportRecordList> split;
  for (const CloudList::TransportRecordPtr& record : records) {
    auto& side = AttributeCodec::InQbFolder(record->Uri().Rest()) ? split.second : split.first;
    side.push_back(record);
  }
  return split;
}
