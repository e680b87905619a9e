/*
 * Implements the column table's per-entry access and its bulk operations. Reads and writes go by
 * index across parallel columns: an index past the end of any field column gives defaults instead
 * of touching the columns. Times are stored as nanoseconds and converted to and from timespec.
 * Tables combine by appending every column, and one entry can be cut out as a one-entry table.
 * ComputeIndexes turns the uid and gid columns and the masks into sorted distinct id sets, plus
 * each entry's position in them, found by a binary search that does not branch on the comparison.
 */
#include "ClientFS/AttributeCodecTable.h"

#include <algorithm>

#include "ClientFS/AttributeCodecAttributeNames.h"

namespace AttributeCodec {
namespace {

constexpr uint64_t NANOS_PER_SECOND = 1000000000;

template <typename T>
bool Has(const std::vector<T>& column, uint64_t i) {
  // A column shorter than the table simply lacks entry i; callers treat that as an absent field
  // rather than reading out of range.
  return i < column.size();
}

// Index-based so that a table may be appended to itself.
template <typename T>
void Append(std::vector<T>& to, const std::vector<T>& from) {
  // The count is fixed before the first push, so appending a table to itself copies each original
  // entry once.
  const size_t count = from.size();
  to.reserve(to.size() + count);
  for (size_t k = 0; k < count; ++k) to.push_back(from[k]);
}

template <typename T>
void AppendEntry(std::vector<T>& to, const std::vector<T>& from, uint64_t i) {
  // A column that lacks entry i stays empty in the one-entry table, so the result keeps the same
  // gaps.
  if (Has(from, i)) to.push_back(from[i]);
}

// The index of the first of the ascending ids that is not below id. The
// halving takes no branch on the comparison, which a mix of owners in the
// entries would mispredict.
size_t FirstNotBelow(const std::vector<uint32_t>& ascending, uint32_t id) {
  if (ascending.empty()) return 0;
  const uint32_t* base = ascending.data();
  // Example: ascending {3,5,8}, id 6. n=3 and base[1]=5<6 moves base to index 1, leaving n=2. Then
  // base[1]=8 is not below 6, so base stays and n=1.
  for (size_t n = ascending.size(); n > 1;) {
    const size_t half = n / 2;
    base = base[half] < id ? base + half : base;
    n -= half;
  }
  // The last comparison covers an id above the one base rests on. In the example, 5<6 gives index
  // 2; id 9 against {3,5,8} gives 3, the size.
  return static_cast<size_t>(base - ascending.data()) + (*base < id ? 1 : 0);
}

// The ids of the entries with the column's bit, ascending, each once. A few
// distinct ids, the usual case, are kept in order as they come; past that
// many, the rest are gathered and sorted once.
std::vector<uint32_t> DistinctIds(const std::vector<uint64_t>& ids,
                                  const std::vector<uint8_t>& masks, uint8_t bit) {
  constexpr size_t FEW = 64;
  std::vector<uint32_t> distinct;
  bool few = true;
  for (size_t i = 0; i < masks.size(); ++i) {
    // Entries without the bit, or whose id column is too short, add no id.
    if (!(masks[i] & bit) || !Has(ids, i)) continue;
    // Ids are cut to 32 bits here and in Positions alike, so the two agree.
    const auto id = static_cast<uint32_t>(ids[i]);
    if (few) {
      const auto at = distinct.begin() + static_cast<ptrdiff_t>(FirstNotBelow(distinct, id));
      if (at != distinct.end() && *at == id) continue;
      // The first 64 distinct ids are inserted in order. The 65th new id falls through, and from
      // then on every id is pushed unsorted, duplicates included.
      if (distinct.size() < FEW) {
        distinct.insert(at, id);
        continue;
      }
      few = false;
    }
    distinct.push_back(id);
  }
  if (!few) {
    // Sorting and unique restore the ascending, once-each order after the switch.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  }
  return distinct;
}

// Positions of ids among the ascending distinct ones, or all ones for
// entries without the column's bit.
std::vector<uint32_t> Positions(const std::vector<uint64_t>& ids, const std::vector<uint8_t>& masks,
                                uint8_t bit, const std::vector<uint32_t>& ascending) {
  std::vector<uint32_t> positions;
  positions.reserve(masks.size());
  // The last id looked up and its position: neighbours often share their owner.
  uint32_t last_id = 0;
  // The sentinel forces a lookup on the first entry with the bit, even when its id is 0.
  uint32_t last_position = 0xFFFFFFFF;
  for (size_t i = 0; i < masks.size(); ++i) {
    if (!(masks[i] & bit) || !Has(ids, i)) {
      positions.push_back(0xFFFFFFFF);
      continue;
    }
    const auto id = static_cast<uint32_t>(ids[i]);
    if (id != last_id || last_position == 0xFFFFFFFF) {
      last_id = id;
      // The ids came from the same columns, masks and bit as ascending, so the search lands on the
      // id itself and the position is its index.
      last_position = static_cast<uint32_t>(FirstNotBelow(ascending, id));
    }
    positions.push_back(last_position);
  }
  return positions;
}

}  // namespace

uint64_t ToNanoseconds(const timespec& time) {
  // Example: 2 s and 500 ns give 2000000500.
  return static_cast<uint64_t>(time.tv_sec) * NANOS_PER_SECOND +
         static_cast<uint64_t>(time.tv_nsec);
}

timespec FromNanoseconds(uint64_t nanoseconds) {
  timespec time{};
  // The inverse: 2000000500 splits into 2 s and 500 ns.
  time.tv_sec = static_cast<time_t>(nanoseconds / NANOS_PER_SECOND);
  time.tv_nsec = static_cast<long>(nanoseconds % NANOS_PER_SECOND);
  return time;
}

bool ConsolidatedAttributes::HoldsEntry(uint64_t i) const {
  // The hash columns are not required here; GetAttribute checks `hashes` on its own.
  return Has(masks, i) && Has(modes, i) && Has(uids, i) && Has(gids, i) && Has(mtimes, i) &&
         Has(ctimes, i) && Has(acl_hashes, i) && Has(default_acl_hashes, i) && Has(location_ids, i);
}

CommonCacheMetadataMap_Attributes ConsolidatedAttributes::GetAttribute(uint64_t i) const {
  CommonCacheMetadataMap_Attributes attr = GetAttributeFields(i);
  if (Has(hashes, i)) attr.record_hash = hashes[i].to_string();
  return attr;
}

CommonCacheMetadataMap_Attributes ConsolidatedAttributes::GetAttributeFields(uint64_t i) const {
  CommonCacheMetadataMap_Attributes attr;
  // The stored ids start as all ones, and the time comes from the table, before any entry is
  // looked at.
  attr.stored_uid = 0xFFFFFFFF;
  attr.stored_gid = 0xFFFFFFFF;
  // Example: timestamp_sec 300 gives 300000000000.
  attr.timestamp_nsec =
      static_cast<time_t>(static_cast<uint64_t>(timestamp_sec) * NANOS_PER_SECOND);
  // An entry the table does not hold comes back with these defaults and no mask.
  if (!HoldsEntry(i)) return attr;
  const uint8_t mask = masks[i];
  attr.mask = mask;
  if (mask & MODE_BIT) attr.attribs.st_mode = modes[i];
  if (mask & USER_BIT) attr.attribs.st_uid = static_cast<uint32_t>(uids[i]);
  if (mask & GROUP_BIT) attr.attribs.st_gid = static_cast<uint32_t>(gids[i]);
  if (mask & MTIME_BIT) attr.attribs.st_mtim = FromNanoseconds(mtimes[i]);
  if (mask & CTIME_BIT) attr.attribs.st_ctim = FromNanoseconds(ctimes[i]);
  if (mask & FILE_ACL_BIT) attr.acl_hash = acl_hashes[i].to_string();
  if (mask & DEFAULT_ACL_BIT) attr.default_acl_hash = default_acl_hashes[i].to_string();
  if (mask & LOCATION_BIT) attr.location_id = location_ids[i];
  return attr;
}

uint8_t ConsolidatedAttributes::ApplyAttributes(uint64_t i,
                                                const CommonCacheMetadataMap_Attributes& attr) {
  // Nothing is written for an entry the table does not hold, so columns never grow here.
  if (!HoldsEntry(i)) return 0;
  const uint8_t mask = attr.mask;
  if (mask & CTIME_BIT) ctimes[i] = ToNanoseconds(attr.attribs.st_ctim);
  if (mask & MTIME_BIT) mtimes[i] = ToNanoseconds(attr.attribs.st_mtim);
  if (mask & USER_BIT) uids[i] = attr.attribs.st_uid;
  if (mask & GROUP_BIT) gids[i] = attr.attribs.st_gid;
  // Only the permission bits are kept: mode 0100644 (octal) stores 0644.
  if (mask & MODE_BIT) modes[i] = static_cast<uint16_t>(attr.attribs.st_mode & 0xFFF);
  if (mask & FILE_ACL_BIT) acl_hashes[i] = Hash32(attr.acl_hash);
  if (mask & DEFAULT_ACL_BIT) default_acl_hashes[i] = Hash32(attr.default_acl_hash);
  if (mask & LOCATION_BIT) location_ids[i] = attr.location_id;
  // Bits are ORed in and never cleared: mask 0x3 then 0x4 leaves 0x7.
  masks[i] |= mask;
  return masks[i];
}

ConsolidatedAttributes ConsolidatedAttributes::operator[](uint64_t i) const {
  ConsolidatedAttributes entry;
  // The shared time and URI go with the entry; the id sets and positions do not.
  entry.timestamp_sec = timestamp_sec;
  entry.hash_file_uri = hash_file_uri;
  AppendEntry(entry.truncated_hashes, truncated_hashes, i);
  AppendEntry(entry.hashes, hashes, i);
  AppendEntry(entry.default_acl_hashes, default_acl_hashes, i);
  AppendEntry(entry.location_ids, location_ids, i);
  AppendEntry(entry.acl_hashes, acl_hashes, i);
  AppendEntry(entry.gids, gids, i);
  AppendEntry(entry.uids, uids, i);
  AppendEntry(entry.mtimes, mtimes, i);
  AppendEntry(entry.ctimes, ctimes, i);
  AppendEntry(entry.modes, modes, i);
  AppendEntry(entry.masks, masks, i);
  return entry;
}

ConsolidatedAttributes& ConsolidatedAttributes::operator+=(const ConsolidatedAttributes& other) {
  Append(truncated_hashes, other.truncated_hashes);
  Append(hashes, other.hashes);
  Append(default_acl_hashes, other.default_acl_hashes);
  Append(acl_hashes, other.acl_hashes);
  Append(location_ids, other.location_ids);
  Append(gids, other.gids);
  Append(uids, other.uids);
  Append(mtimes, other.mtimes);
  Append(ctimes, other.ctimes);
  Append(modes, other.modes);
  Append(masks, other.masks);
  // The first non-zero time, and the first URI present, win over later tables.
  if (timestamp_sec == 0) timestamp_sec = other.timestamp_sec;
  if (!hash_file_uri) hash_file_uri = other.hash_file_uri;
  return *this;
}

void ConsolidatedAttributes::ReserveFieldColumns(size_t n) {
  // uids, gids and the hash columns get no room here.
  masks.reserve(masks.size() + n);
  modes.reserve(modes.size() + n);
  ctimes.reserve(ctimes.size() + n);
  mtimes.reserve(mtimes.size() + n);
  acl_hashes.reserve(acl_hashes.size() + n);
  default_acl_hashes.reserve(default_acl_hashes.size() + n);
  location_ids.reserve(location_ids.size() + n);
}

void ConsolidatedAttributes::ComputeIndexes() {
  // Starts afresh, so that a table written twice keeps one position per entry.
  const std::vector<uint32_t> distinct_uids = DistinctIds(uids, masks, USER_BIT);
  const std::vector<uint32_t> distinct_gids = DistinctIds(gids, masks, GROUP_BIT);
  // Built from ascending values, the sets take each at their end.
  unique_uid = std::set<uint32_t>(distinct_uids.begin(), distinct_uids.end());
  unique_gid = std::set<uint32_t>(distinct_gids.begin(), distinct_gids.end());
  // Entries without the bit get all ones, so uid_pos holds one value per mask.
  uid_pos = Positions(uids, masks, USER_BIT, distinct_uids);
  gid_pos = Positions(gids, masks, GROUP_BIT, distinct_gids);
}

ConsolidatedAttributes::PartialTimestampDeltas
ConsolidatedAttributes::ComputePartialTimestampDeltas() const {
  PartialTimestampDeltas res;
  // With no timestamps, min stays 0 and there are no deltas.
  if (single_attr_timestamps_sec.empty()) return res;
  res.min = *std::min_element(single_attr_timestamps_sec.begin(), single_attr_timestamps_sec.end());
  res.deltas_to_min.reserve(single_attr_timestamps_sec.size());
  // Example: {600,300,900} gives min 300 and deltas {300,0,600}.
  for (long time : single_attr_timestamps_sec) res.deltas_to_min.push_back(time - res.min);
  return res;
}

void ConsolidatedAttributes::TruncateHashesFixedBytes(uint8_t num_bytes) {
  const auto bits = static_cast<uint8_t>(num_bytes * 8);
  // Appended after any truncated hashes already present, one per whole hash.
  truncated_hashes.reserve(truncated_hashes.size() + hashes.size());
  for (const Hash128& hash : hashes) {
    TruncatedHash128 truncated(hash);
    truncated.ShrinkBits(bits);
    truncated_hashes.push_back(truncated);
  }
}

}  // namespace AttributeCodec
