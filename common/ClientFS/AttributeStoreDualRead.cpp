#include <algorithm>
#include <cstdint>

#include "ClientFS/AttributeStoreDual.h"
#include "ClientFS/AttributeStoreSplit.h"
#include "ClientFS/Logging.h"

namespace {

using TransportRecordList = CloudList::TransportRecordList;
using Attributes = CommonCacheMetadataMap_Attributes;

TimestampMs NewestListingTime(const TransportRecordList& records) {
  TimestampMs newest{0};
  for (const CloudList::TransportRecordPtr& record : records) {
    newest = std::max(newest, record->GetTimestampMs());
  }
  return newest;
}

// A client that still writes the legacy folder leaves it newer than ".qb".
bool LegacyWrittenLast(const TransportRecordList& legacy, const TransportRecordList& qb) {
  return !qb.empty() && NewestListingTime(legacy) > NewestListingTime(qb);
}

int64_t ChangeTimeNs(const Attributes& attr) {
  const timespec& ctime = attr.attribs.st_ctim;
  if (ctime.tv_sec > 0) return int64_t(ctime.tv_sec) * 1000000000 + ctime.tv_nsec;
  return int64_t(attr.timestamp_nsec);
}

inline bool LegacyIsNewer(const Attributes& legacy_attr, const Attributes& qb_attr) {
  if (legacy_attr.mask == 0 || qb_attr.mask == 0) return false;
  return ChangeTimeNs(legacy_attr) > ChangeTimeNs(qb_attr);
}

}  // namespace

AttributeStore::AttributeMap DualSidefileStore::ParseAttributes(
    const IParseUri& uri_parser, const TransportRecordList& attribute_records,
    const TransportRecordList& objects, std::map<std::string, std::string>& acls,
    TransportRecordList& symlinks, const CloudUri& listed) const {
  const auto [legacy_records, qb_records] = SplitByFolder(attribute_records);
  if (!writes_legacy_ && LegacyWrittenLast(legacy_records, qb_records)) {
    Logging::Print(Logging::WARNING,
                   "Directory {} has sidefiles in the legacy folder newer than every one in .qb: a "
                   "client that writes the legacy folder is still running",
                   listed);
  }

  // Links come from the legacy store's reading of every record.
  std::map<std::string, std::string> legacy_acls;
  AttributeMap result = legacy_.ParseAttributes(uri_parser, attribute_records, objects, legacy_acls,
                                                symlinks, listed);
  std::map<std::string, std::string> qb_acls;
  TransportRecordList qb_symlinks;
  const AttributeMap qb_result =
      qb_.ParseAttributes(uri_parser, qb_records, objects, qb_acls, qb_symlinks, listed);

  // ACL hashes are salted with the folder's path, so texts of the folder
  // that is not written are filed under their written-folder hash as well.
  const TransportRecordList& other_records = writes_legacy_ ? qb_records : legacy_records;
  const std::map<std::string, std::string>& other_acls = writes_legacy_ ? qb_acls : legacy_acls;
  if (!other_records.empty()) {
    if (const std::optional<CloudUri> owner =
            legacy_.OwningDirectory(other_records.front()->Uri())) {
      const CloudUriParts entry = uri_parser.ParseUri(owner->Join("dummy_entry"));
      for (const auto& [hash, text] : other_acls) {
        acls[write_().AclHash(entry, reinterpret_cast<const uint8_t*>(text.data()), text.size())] =
            text;
      }
    }
  }
  acls.insert(legacy_acls.begin(), legacy_acls.end());
  acls.insert(qb_acls.begin(), qb_acls.end());

  for (const auto& [hash, qb_attr] : qb_result) {
    const auto found = result.find(hash);
    if (found == result.end()) {
      result.emplace(hash, qb_attr);
    } else if (!LegacyIsNewer(found->second, qb_attr)) {
      found->second = qb_attr;
    }
  }
  return result;
}

void DualSidefileStore::PrintAttributes(const IParseUri& uri_parser,
                                        const TransportRecordList& attribute_records,
                                        const TransportRecordList& objects,
                                        const std::string& directory) const {
  const auto [legacy_records, qb_records] = SplitByFolder(attribute_records);
  legacy_.PrintAttributes(uri_parser, legacy_records, objects, directory);
  qb_.PrintAttributes(uri_parser, qb_records, objects, directory);
}
