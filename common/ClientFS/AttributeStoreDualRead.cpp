/*
 * Reads the two folders of the dual store and merges them. ReadLegacy and ReadQb each fold one set
 * of records through one inner store. MergeRecords joins the two folded lists by hash, keeping the
 * ".qb" record unless the legacy one has a later change time. MergeAcls warns when ".qb" is
 * written but legacy was listed later, and files the unwritten folder's ACL texts under the
 * written folder's hashes too. ParseAttributes runs these steps in order, and PrintAttributes
 * prints each folder through its own store.
 */
#include <algorithm>
#include <cstdint>

#include "ClientFS/AttributeStoreDual.h"
#include "ClientFS/AttributeStoreSplit.h"
#include "ClientFS/Logging.h"

namespace {

using TransportRecordList = CloudList::TransportRecordList;

TimestampMs NewestListingTime(const TransportRecordList& records) {
  // Starting at 0 means an empty list gives 0.
  TimestampMs newest{0};
  for (const CloudList::TransportRecordPtr& record : records) {
    newest = std::max(newest, record->GetTimestampMs());
  }
  return newest;
}

// A client that still writes the legacy folder leaves it newer than ".qb".
bool LegacyWrittenLast(const TransportRecordList& legacy, const TransportRecordList& qb) {
  // An empty ".qb" never counts. For example, a legacy newest time of 9000 ms against a ".qb"
  // newest time of 8000 ms gives true.
  return !qb.empty() && NewestListingTime(legacy) > NewestListingTime(qb);
}

int64_t ChangeTimeNs(const AttributeCodec::FoldedRecord& record) {
  const timespec& ctime = record.ctime;
  // A ctime of 2 s and 5 ns gives 2000000005 ns; when ctime has no positive seconds, the record's
  // timestamp_nsec is used instead.
  if (ctime.tv_sec > 0) return int64_t(ctime.tv_sec) * 1000000000 + ctime.tv_nsec;
  return int64_t(record.timestamp_nsec);
}

inline bool LegacyIsNewer(const AttributeCodec::FoldedRecord& legacy_record,
                          const AttributeCodec::FoldedRecord& qb_record) {
  // A record with an empty mask never makes legacy win, so in that case the ".qb" record is kept
  // even if the legacy one has fields.
  if (legacy_record.mask == 0 || qb_record.mask == 0) return false;
  // Equal times keep the ".qb" record.
  return ChangeTimeNs(legacy_record) > ChangeTimeNs(qb_record);
}

}  // namespace

DualSidefileStore::FolderReading DualSidefileStore::ReadLegacy(
    const IParseUri& uri_parser, const TransportRecordList& attribute_records,
    const TransportRecordList& objects, const CloudUri& listed) const {
  FolderReading reading;
  reading.attrs = legacy_.ReadFolded(uri_parser, attribute_records, objects, reading.acls, listed);
  return reading;
}

DualSidefileStore::FolderReading DualSidefileStore::ReadQb(const IParseUri& uri_parser,
                                                           const TransportRecordList& qb_records,
                                                           const TransportRecordList& objects,
                                                           const CloudUri& listed) const {
  FolderReading reading;
  reading.attrs = qb_.ReadFolded(uri_parser, qb_records, objects, reading.acls, listed);
  return reading;
}

AttributeCodec::FoldedRecords DualSidefileStore::MergeRecords(
    const AttributeCodec::FoldedRecords& legacy, const AttributeCodec::FoldedRecords& qb) {
  // Both are in hash order: one walk picks, per hash, the record to keep.
  const auto walk = [&legacy, &qb](const auto& keep) {
    auto l = legacy.begin();
    auto q = qb.begin();
    while (l != legacy.end() || q != qb.end()) {
      // A hash found only in legacy is kept as it is.
      if (q == qb.end() || (l != legacy.end() && l->hash < q->hash)) {
        keep(*l++);
      } else if (l == legacy.end() || q->hash < l->hash) {
        keep(*q++);
      } else {
        // When both folders have the hash, both iterators advance past it and exactly one of the
        // records is kept.
        keep(LegacyIsNewer(*l, *q) ? *l : *q);
        ++l;
        ++q;
      }
    }
  };
  // The first walk only counts, so the second can fill a vector reserved to exactly that size.
  size_t count = 0;
  walk([&count](const AttributeCodec::FoldedRecord&) { ++count; });
  AttributeCodec::FoldedRecords merged;
  merged.reserve(count);
  walk([&merged](const AttributeCodec::FoldedRecord& record) { merged.push_back(record); });
  return merged;
}

void DualSidefileStore::MergeAcls(const IParseUri& uri_parser,
                                  const TransportRecordList& legacy_records,
                                  const TransportRecordList& qb_records,
                                  const AclTexts& legacy_acls, const AclTexts& qb_acls,
                                  AclTexts& acls, const CloudUri& listed) const {
  // The warning is raised only when ".qb" is the written folder.
  if (!writes_legacy_ && LegacyWrittenLast(legacy_records, qb_records)) {
    Logging::Print(Logging::WARNING,
                   "Directory {} has sidefiles in the legacy folder newer than every one in .qb: a "
                   "client that writes the legacy folder is still running",
                   listed);
  }
  // ACL hashes are salted with the folder's path, so texts of the folder
  // that is not written are filed under their written-folder hash as well.
  const TransportRecordList& other_records = writes_legacy_ ? qb_records : legacy_records;
  const AclTexts& other_acls = writes_legacy_ ? qb_acls : legacy_acls;
  // The owning directory of the unwritten folder's first record is used for the whole list; an
  // empty list, or no owner, skips the refiling.
  if (!other_records.empty()) {
    if (const std::optional<CloudUri> owner =
            legacy_.OwningDirectory(other_records.front()->Uri())) {
      // An entry name under the owner lets AclHash salt the hash with that directory's written
      // folder.
      const CloudUriParts entry = uri_parser.ParseUri(owner->Join("dummy_entry"));
      for (const auto& [hash, text] : other_acls) {
        acls[write_().AclHash(entry, reinterpret_cast<const uint8_t*>(text.data()), text.size())] =
            text;
      }
    }
  }
  // insert never overwrites. Hashes refiled above therefore win over entries with the same hash,
  // and legacy texts win over ".qb" texts with the same hash.
  acls.insert(legacy_acls.begin(), legacy_acls.end());
  acls.insert(qb_acls.begin(), qb_acls.end());
}

AttributeStore::AttributeMap DualSidefileStore::ParseAttributes(
    const IParseUri& uri_parser, const TransportRecordList& attribute_records,
    const TransportRecordList& objects, std::map<std::string, std::string>& acls,
    TransportRecordList& symlinks, const CloudUri& listed) const {
  const auto [legacy_records, qb_records] = SplitByFolder(attribute_records);
  // Links come from the legacy store's reading of every record.
  legacy_.ParseSymlinks(attribute_records, symlinks, listed, false);
  const FolderReading legacy = ReadLegacy(uri_parser, attribute_records, objects, listed);
  const FolderReading qb = ReadQb(uri_parser, qb_records, objects, listed);
  MergeAcls(uri_parser, legacy_records, qb_records, legacy.acls, qb.acls, acls, listed);
  return AttributeCodec::ToAttributeMap(MergeRecords(legacy.attrs, qb.attrs));
}

void DualSidefileStore::PrintAttributes(const IParseUri& uri_parser,
                                        const TransportRecordList& attribute_records,
                                        const TransportRecordList& objects,
                                        const std::string& directory) const {
  const auto [legacy_records, qb_records] = SplitByFolder(attribute_records);
  // Each folder is printed separately, with no merging.
  legacy_.PrintAttributes(uri_parser, legacy_records, objects, directory);
  qb_.PrintAttributes(uri_parser, qb_records, objects, directory);
}
