#pragma once

// A consolidation in memory: the POSIX attributes of many objects of one
// directory as a column table, entry i of every column describing the same
// object. Columns hold fillers where an entry's mask lacks the column's bit.

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecHashes.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/CommonCacheAttributes.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

enum ConsolidationType : uint32_t {
  DIRECTORY = 0,     // made by the merge, stored under "M/"
  TMP_AGREGATE = 1,  // a few records written together, stored under "P/"
};

class ConsolidatedAttributes {
 public:
  enum ConsolidationStatusType : uint32_t {
    SUCCESS = 0,
    FAILURE = 1,
    TIMESTAMP_ANOMALY_NEED_TO_DOWNSTREAM_HASHES = 2,
  };
  struct PartialTimestampDeltas {
    std::vector<long> deltas_to_min;
    time_t min = 0;
  };
  enum TruncateStatus : uint32_t {
    HASHES_CHANGED = 0,
    HASHES_DIDNT_CHANGE = 1,
    TRUNCATE_FAILED = 3,
  };

  // The unit of the time stored in a directory payload.
  static constexpr size_t TIMESTAMP_GRANULARITY_SEC = 300;
  static constexpr time_t TIMESTAMP_ERROR_TOLERANCE_SEC = 300;

  ConsolidatedAttributes() = default;
  explicit ConsolidatedAttributes(ConsolidationStatusType status) : consolidation_status(status) {}

  // Entry i as an attribute record; columns that lack entry i contribute
  // nothing.
  CommonCacheMetadataMap_Attributes GetAttribute(uint64_t i) const;
  // The same without the record hash, for readers that keep the hash apart.
  CommonCacheMetadataMap_Attributes GetAttributeFields(uint64_t i) const;
  // Lays the fields that attr's mask marks over entry i; returns the entry's
  // new mask (0, touching nothing, for an entry the table does not hold).
  uint8_t ApplyAttributes(uint64_t i, const CommonCacheMetadataMap_Attributes& attr);
  // A table of entry i alone.
  ConsolidatedAttributes operator[](uint64_t i) const;
  // Appends other's entries.
  ConsolidatedAttributes& operator+=(const ConsolidatedAttributes& other);
  // Room for `n` more entries in the columns of the entries' own fields
  // (masks, modes, times, ACL hashes, locations), so that a large table
  // grows no column by copies.
  void ReserveFieldColumns(size_t n);
  // Fills the distinct id sets and every entry's position in them.
  void ComputeIndexes();
  PartialTimestampDeltas ComputePartialTimestampDeltas() const;
  // Appends every whole hash cut to num_bytes * 8 bits.
  void TruncateHashesFixedBytes(uint8_t num_bytes);
  // Fills `hashes` with the whole record hash of the listed file that each
  // truncated hash identifies; entries that identify none keep their value.
  void RecoverCompleteHashes(const IParseUri& uri_parser,
                             const CloudList::TransportRecordList& records, bool match_timestamp,
                             const SidefileFolders& folders);
  // Sets `truncated_hashes` to the shortest prefixes that tell each entry
  // apart from the other files listed; directories keep whole hashes.
  TruncateStatus TruncateHashes(const IParseUri& uri_parser,
                                const CloudList::TransportRecordList& records);
  // Puts the files of every ACL payload of `acl_to_delete` that no entry
  // names into `to_delete`.
  void RemoveUnusedACL(std::map<std::string, std::vector<CloudUri>> acl_to_delete,
                       std::set<CloudUri>& to_delete) const;

  std::set<uint32_t> unique_gid;
  std::set<uint32_t> unique_uid;
  std::vector<uint32_t> gid_pos;
  std::vector<uint32_t> uid_pos;
  time_t timestamp_sec = 0;
  std::optional<CloudUri> hash_file_uri;
  ConsolidationType consolidation_type = DIRECTORY;
  ConsolidationStatusType consolidation_status = SUCCESS;
  std::vector<long> single_attr_timestamps_sec;
  std::vector<TruncatedHash128> truncated_hashes;
  std::vector<Hash128> hashes;
  std::vector<Hash32> default_acl_hashes;
  std::vector<Hash32> acl_hashes;
  std::vector<uint16_t> location_ids;
  std::vector<uint64_t> gids;
  std::vector<uint64_t> uids;
  std::vector<uint64_t> mtimes;  // nanoseconds since the epoch
  std::vector<uint64_t> ctimes;
  std::vector<uint16_t> modes;  // the 12 permission bits
  std::vector<uint8_t> masks;   // MaskBits

 private:
  bool HoldsEntry(uint64_t i) const;
};

// Nanoseconds since the epoch, in unsigned 64-bit arithmetic.
uint64_t ToNanoseconds(const timespec& time);
timespec FromNanoseconds(uint64_t nanoseconds);

}  // namespace AttributeCodec
