#include "ClientFS/AttributeStoreSplit.h"

#include "ClientFS/AttributeCodecFolders.h"

std::pair<CloudList::TransportRecordList, CloudList::TransportRecordList> SplitByFolder(
    const CloudList::TransportRecordList& records) {
  // Sized first: a directory of a million sidefiles should not grow twice.
  std::vector<bool> in_qb(records.size());
  size_t qb_count = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    in_qb[i] = AttributeCodec::InQbFolder(records[i]->Uri().Rest());
    qb_count += in_qb[i];
  }
  std::pair<CloudList::TransportRecordList, CloudList::TransportRecordList> split;
  split.first.reserve(records.size() - qb_count);
  split.second.reserve(qb_count);
  for (size_t i = 0; i < records.size(); ++i) {
    (in_qb[i] ? split.second : split.first).push_back(records[i]);
  }
  return split;
}
