/*
 * Checks whether a maintenance plan changes what a dual-store client reads of a directory's listed
 * entries. On the first Changed call it hashes the listed objects that are not internal and reads
 * the current records with the store's split, read and merge steps. Each call then reads again
 * with the plan's deletions removed and its creations listed. The two readings are compared per
 * hash, field by field and ACL text by ACL text.
 */
#include "ClientFS/AttributeStoreDualCheck.h"

#include <algorithm>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecHashRecovery.h"
#include "ClientFS/AttributeCodecMergeHistory.h"
#include "ClientFS/AttributeStoreSplit.h"

namespace {

using AttributeCodec::FoldedRecord;

// The text of an ACL hash a record names, when it was readable.
const std::string* AclText(const DualSidefileStore::AclTexts& acls, const std::string& hash) {
  const auto found = acls.find(hash);
  return found == acls.end() ? nullptr : &found->second;
}

// Present in both or neither, the same fields, and every ACL text readable
// before still there.
bool ReadsAlike(const FoldedRecord* before, const DualSidefileStore::AclTexts& acls_before,
                const FoldedRecord* after, const DualSidefileStore::AclTexts& acls_after) {
  // Two missing records read alike; a record present on only one side does not.
  if (before == nullptr || after == nullptr) return before == after;
  const CommonCacheMetadataMap_Attributes x = before->ToAttributes();
  const CommonCacheMetadataMap_Attributes y = after->ToAttributes();
  if (!AttributeCodec::merge::ReadsAlike(x, y)) return false;
  // The file ACL and the default ACL are checked in turn, each only when its bit is set in the
  // earlier record's mask.
  for (const auto& [bit, hash] : {std::pair{AttributeCodec::FILE_ACL_BIT, &x.acl_hash},
                                  std::pair{AttributeCodec::DEFAULT_ACL_BIT, &x.default_acl_hash}}) {
    if (!(x.mask & bit)) continue;
    const std::string* text = AclText(acls_before, *hash);
    const std::string* kept = AclText(acls_after, *hash);
    // A text that was readable before must read the same afterwards. A hash that was unreadable
    // before is not checked, and new texts that appear afterwards are allowed.
    if (text != nullptr && (kept == nullptr || *kept != *text)) return false;
  }
  return true;
}

}  // namespace

DualReadingCheck::DualReadingCheck(const DualSidefileStore& store, const IParseUri& uri_parser,
                                   const CloudUri& path,
                                   const CloudList::TransportRecordList& objects,
                                   const CloudList::TransportRecordList& attribute_records)
    : store_(store),
      uri_parser_(uri_parser),
      path_(path),
      objects_(objects),
      attribute_records_(attribute_records) {}

void DualReadingCheck::ReadBefore() {
  const CloudUri directory = path_.AsDir();
  for (const CloudList::TransportRecordPtr& record : objects_) {
    // The directory's own object and the store's internal objects are not entries.
    if (record->Uri() == directory || store_.IsInternal(record->Uri())) continue;
    listed_.push_back(AttributeCodec::RecordHash(uri_parser_, record->Uri()));
  }
  // Sorting and removing duplicates lets Changed report each hash once, in hash order.
  std::sort(listed_.begin(), listed_.end());
  listed_.erase(std::unique(listed_.begin(), listed_.end()), listed_.end());
  before_ = Read(attribute_records_);
}

DualReadingCheck::Reading DualReadingCheck::Read(
    const CloudList::TransportRecordList& records) const {
  // The legacy store reads all records and the ".qb" store only its half, just as ParseAttributes
  // does, so the check sees what clients read.
  const auto [legacy_records, qb_records] = SplitByFolder(records);
  const DualSidefileStore::FolderReading legacy =
      store_.ReadLegacy(uri_parser_, records, objects_, path_);
  const DualSidefileStore::FolderReading qb =
      store_.ReadQb(uri_parser_, qb_records, objects_, path_);
  Reading reading{DualSidefileStore::MergeRecords(legacy.attrs, qb.attrs), {}};
  store_.MergeAcls(uri_parser_, legacy_records, qb_records, legacy.acls, qb.acls, reading.acls,
                   path_);
  return reading;
}

std::vector<AttributeCodec::Hash128> DualReadingCheck::Changed(
    const std::set<CloudUri>& gone, const std::vector<CloudUri>& created) {
  // The earlier reading is taken once and then reused by every later call.
  if (!before_) ReadBefore();
  CloudList::TransportRecordList records;
  records.reserve(attribute_records_.size() + created.size());
  for (const CloudList::TransportRecordPtr& record : attribute_records_) {
    // Records whose URI the plan deletes drop out of the later reading.
    if (!gone.contains(record->Uri())) records.push_back(record);
  }
  // The new parts are listed from now on.
  const TimestampMs now(uint64_t(AttributeCodec::Now().tv_sec) * 1000);
  for (const CloudUri& uri : created) {
    // Created objects are listed as 'F' records with empty payload fields and size 0, carrying
    // only their URI and time.
    records.push_back(CloudList::MakeTransport('F', uri, "", "", 0, now));
  }
  const Reading after = Read(records);
  std::vector<AttributeCodec::Hash128> changed;
  // Only listed entries are compared; a hash that appears only in the sidefiles is never reported.
  for (const AttributeCodec::Hash128& hash : listed_) {
    if (!ReadsAlike(FindFolded(before_->attrs, hash), before_->acls,
                    FindFolded(after.attrs, hash), after.acls)) {
      changed.push_back(hash);
    }
  }
  return changed;
}
