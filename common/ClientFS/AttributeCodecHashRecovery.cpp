#include "ClientFS/AttributeCodecHashRecovery.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>

#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/AttributeCodecTable.h"

namespace AttributeCodec {
namespace {

// The smallest hash that agrees with `truncated`: its leading bits, the rest
// cleared.
Hash128 LowestAgreeing(const TruncatedHash128& truncated) {
  const auto keep = [](uint64_t value, unsigned bits) {
    return bits == 0 ? 0 : bits >= 64 ? value : value & ~(~uint64_t(0) >> bits);
  };
  const unsigned size = truncated.size;
  return Hash128(keep(truncated.first, size), keep(truncated.second, size < 64 ? 0 : size - 64));
}

bool ListedAfter(const CloudList::TransportRecord& record, time_t timestamp_sec) {
  return int64_t(record.GetTimestampMs().count() / 1000) > int64_t(timestamp_sec);
}

}  // namespace

Hash128 RecordHash(const CloudUriParts& parts) {
  std::string path = parts.prefix + parts.key;
  path.resize(std::strlen(path.c_str()));
  std::array<uint8_t, RECORD_HASH_BYTES> hash;
  Blake3Hasher::HashInto(reinterpret_cast<const uint8_t*>(path.data()), path.size(), nullptr, 0,
                         hash.data(), hash.size());
  uint64_t first = 0, second = 0;
  size_t offset = 0;
  get_64<8>(hash.data(), first, offset, hash.size());
  get_64<8>(hash.data(), second, offset, hash.size());
  return Hash128(first, second);
}

Hash128 RecordHash(const IParseUri& uri_parser, const CloudUri& uri) {
  return RecordHash(uri_parser.ParseUri(uri));
}

void ConsolidatedAttributes::RecoverCompleteHashes(const IParseUri& uri_parser,
                                                   const CloudList::TransportRecordList& records,
                                                   bool match_timestamp,
                                                   const SidefileFolders& folders) {
  if (truncated_hashes.empty()) return;
  hashes.resize(truncated_hashes.size());

  // Every distinct listed file, in full 128-bit order: hashes that share a
  // truncation form one run, and a truncation of any length is matched on
  // all of its bits.
  std::vector<Hash128> listed;
  listed.reserve(records.size());
  for (const CloudList::TransportRecordPtr& record : records) {
    if (record->IsDir() || folders.InReserved(record->Uri())) continue;
    if (match_timestamp && ListedAfter(*record, timestamp_sec)) continue;
    listed.push_back(RecordHash(uri_parser, record->Uri()));
  }
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());

  for (size_t i = 0; i < truncated_hashes.size(); ++i) {
    const TruncatedHash128& truncated = truncated_hashes[i];
    if (truncated.size >= TruncatedHash128::FULL_SIZE) {
      hashes[i] = truncated;
      continue;
    }
    const auto match = std::lower_bound(listed.begin(), listed.end(), LowestAgreeing(truncated));
    if (match != listed.end() && truncated.LeadingBitsAgree(*match)) hashes[i] = *match;
  }
}

ConsolidatedAttributes::TruncateStatus ConsolidatedAttributes::TruncateHashes(
    const IParseUri& uri_parser, const CloudList::TransportRecordList& records) {
  if (hashes.empty()) return HASHES_DIDNT_CHANGE;
  TruncatedHash128 unset;
  unset.size = 0;
  truncated_hashes.resize(hashes.size(), unset);

  // Files get the shortest truncations that tell them apart; directories keep
  // whole hashes. A map keeps a hash's last listing (its keys compare as
  // Hash128 does: by the first 64 bits).
  std::map<Hash128, size_t> hash_positions_within_files;
  std::vector<TruncatedHash128> file_hashes;
  std::map<Hash128, Hash128> directories;
  for (const CloudList::TransportRecordPtr& record : records) {
    const Hash128 h = RecordHash(uri_parser, record->Uri());
    if (record->IsDir()) {
      directories[h] = h;
    } else {
      hash_positions_within_files[h] = file_hashes.size();
      file_hashes.emplace_back(h);
    }
  }
  const bool had_files = !file_hashes.empty();
  file_hashes = compute_minimal_truncature(file_hashes, MIN_TRUNCATED_HASH_BITS);
  if (records.empty() || (had_files && file_hashes.empty())) return TRUNCATE_FAILED;

  // Every entry must be listed: an entry of no listed object has no
  // truncation that could identify it again.
  std::vector<TruncatedHash128> truncations;
  truncations.reserve(hashes.size());
  for (const Hash128& h : hashes) {
    if (const auto file = hash_positions_within_files.find(h);
        file != hash_positions_within_files.end()) {
      truncations.push_back(file_hashes[file->second]);
    } else if (const auto directory = directories.find(h); directory != directories.end()) {
      truncations.emplace_back(directory->second);
    } else {
      return TRUNCATE_FAILED;
    }
  }

  bool hashes_changed = false;
  for (size_t i = 0; i < truncations.size(); ++i) {
    if (!(truncations[i] == truncated_hashes[i])) hashes_changed = true;
    truncated_hashes[i] = truncations[i];
  }
  return hashes_changed ? HASHES_CHANGED : HASHES_DIDNT_CHANGE;
}

}  // namespace AttributeCodec
