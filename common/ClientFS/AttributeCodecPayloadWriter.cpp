/*
 * Turns attribute records into a column table and encodes that table as one consolidated payload,
 * which is then split into file names. Both record forms are reduced to one set of fields and
 * appended column by column, with a sentinel wherever a mask bit is unset. After ComputeIndexes,
 * AppendConsolidationFiles checks the columns. BuildPayload then writes a plain header and the
 * bit-packed truncated hashes, and WriteColumns writes the remaining fields through a compressing
 * writer, all in change-time order. The table is changed on the way: its whole hashes are left in
 * payload order.
 */
#include <algorithm>
#include <memory>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadNames.h"
#include "ClientFS/AttributeCodecStreams.h"
#include "ClientFS/Logging.h"
#include "utils/io/PathHelper.h"

namespace AttributeCodec {
namespace {

// Marks an absent time; as the largest value it also sorts entries without a change time after all
// others.
constexpr uint64_t ALL_ONES = ~uint64_t{0};

// Writes the low `bytes` bytes of value as store_size lays them out; bytes may be at most 8, the
// size of the buffer.
void WriteFixed(AbstractWriter& writer, uint64_t value, size_t bytes) {
  uint8_t buffer[8];
  store_size(buffer, value, bytes);
  writer.Write(buffer, bytes);
}

// The fields of one table entry, whichever form of record gives them.
struct EntryFields {
  uint8_t mask;
  Hash128 hash;
  int64_t timestamp_nsec;
  timespec ctime;
  timespec mtime;
  uint64_t uid;
  uint64_t gid;
  mode_t mode;
  Hash32 acl_hash;
  Hash32 default_acl_hash;
  uint16_t location_id;
};

// Every column grows by exactly one. An unset bit gives a sentinel: all ones for times, 0xFFFFFFFF
// for owners, 0xFFFF for mode, location and ACL hashes. Only the low 12 mode bits are kept, and
// seconds truncate: 2,500,000,000 ns gives 2.
void AppendEntry(ConsolidatedAttributes& t, const EntryFields& entry) {
  const uint8_t mask = entry.mask;
  t.hashes.push_back(entry.hash);
  t.single_attr_timestamps_sec.push_back(static_cast<long>(entry.timestamp_nsec / 1000000000));
  t.ctimes.push_back(mask & CTIME_BIT ? ToNanoseconds(entry.ctime) : ALL_ONES);
  t.mtimes.push_back(mask & MTIME_BIT ? ToNanoseconds(entry.mtime) : ALL_ONES);
  t.uids.push_back(mask & USER_BIT ? entry.uid : 0xFFFFFFFF);
  t.gids.push_back(mask & GROUP_BIT ? entry.gid : 0xFFFFFFFF);
  t.modes.push_back(mask & MODE_BIT ? static_cast<uint16_t>(entry.mode & 0xFFF) : 0xFFFF);
  t.acl_hashes.push_back(mask & FILE_ACL_BIT ? entry.acl_hash : Hash32(0xFFFF));
  t.default_acl_hashes.push_back(mask & DEFAULT_ACL_BIT ? entry.default_acl_hash
                                                        : Hash32(0xFFFF));
  t.location_ids.push_back(mask & LOCATION_BIT ? entry.location_id : 0xFFFF);
  t.masks.push_back(mask);
}

void AppendRecord(ConsolidatedAttributes& t, const CommonCacheMetadataMap_Attributes& record) {
  const SpDir_AttrFields& stat = record.attribs;
  AppendEntry(t, {record.mask, Hash128(record.record_hash), record.timestamp_nsec, stat.st_ctim,
                  stat.st_mtim, stat.st_uid, stat.st_gid, stat.st_mode, Hash32(record.acl_hash),
                  Hash32(record.default_acl_hash), record.location_id});
}

// A folded record gives its fields as they are: no strings are made for
// its hashes, nor a copy of its URI.
void AppendRecord(ConsolidatedAttributes& t, const FoldedRecord& record) {
  const auto acl_hash = [](const FoldedRecord::AclBytes& bytes) {
    uint32_t value = 0;
    get_32(reinterpret_cast<const uint8_t*>(bytes.data()), value);
    return Hash32(value);
  };
  AppendEntry(t, {record.mask, record.hash, record.timestamp_nsec, record.ctime, record.mtime,
                  record.uid, record.gid, record.mode, acl_hash(record.acl),
                  acl_hash(record.default_acl), record.location_id});
}

// Room in every column for `n` more entries, so that they do not grow
// step by step.
void ReserveEntries(ConsolidatedAttributes& t, size_t n) {
  t.hashes.reserve(t.hashes.size() + n);
  t.single_attr_timestamps_sec.reserve(t.single_attr_timestamps_sec.size() + n);
  t.uids.reserve(t.uids.size() + n);
  t.gids.reserve(t.gids.size() + n);
  t.ReserveFieldColumns(n);
}

// Every column the payload is written from holds one value per entry, and
// every hash length fits the bit packer's prefix.
bool ColumnsHold(const ConsolidatedAttributes& t, size_t n) {
  // Each truncated length must lie in 1..MAX_WORD_BITS, the range BuildPayload hands to WriteBits.
  const bool hashes_fit = std::all_of(
      t.truncated_hashes.begin(), t.truncated_hashes.end(), [](const TruncatedHash128& hash) {
        return hash.size >= 1 && hash.size <= BitpackWriter::MAX_WORD_BITS;
      });
  // The seconds column is checked only for TMP_AGREGATE, the only type whose payload writes it.
  return hashes_fit && t.hashes.size() == n && t.masks.size() == n && t.modes.size() == n &&
         t.gids.size() == n && t.uids.size() == n && t.ctimes.size() == n && t.mtimes.size() == n &&
         t.acl_hashes.size() == n && t.default_acl_hashes.size() == n &&
         t.location_ids.size() == n &&
         (t.consolidation_type != TMP_AGREGATE || t.single_attr_timestamps_sec.size() == n);
}

// Gathers the small fields of the columns and hands them on in large pieces,
// so that the compressing writer is not called for every one. The owner
// calls Flush() at the end.
class BatchedWriter {
 public:
  // The buffer starts uninitialised; only bytes counted in `used` are written out.
  explicit BatchedWriter(AbstractWriter& given_out)
      : out(given_out), buffer(std::make_unique_for_overwrite<uint8_t[]>(BATCH_BYTES)) {}
  BatchedWriter(const BatchedWriter&) = delete;
  BatchedWriter& operator=(const BatchedWriter&) = delete;

  void Byte(uint8_t value) {
    *Room(1) = value;
    ++used;
  }
  // The low `bytes` (1 to 8) bytes of value, big-endian.
  void Fixed(uint64_t value, size_t bytes) {
    // Eight bytes are stored whatever `bytes` is, so Room(8) is asked for; the shift puts the
    // wanted bytes first. Value 0x1234 with bytes 2 stores 12 34 00 00 00 00 00 00 and used grows
    // by 2, so the next field overwrites the zeros.
    StoreBigEndian64(Room(8), value << (64 - 8 * bytes));
    used += bytes;
  }
  void Itf8(uint32_t value) { used += itf8_put(Room(ITF8_MAX_BYTES), value); }
  void Ltf8(uint64_t value) { used += ltf8_put(Room(LTF8_MAX_BYTES), static_cast<int64_t>(value)); }
  void Flush() {
    if (used != 0) out.Write(buffer.get(), used);
    used = 0;
  }

 private:
  static constexpr size_t BATCH_BYTES = 65536;

  uint8_t* Room(size_t bytes) {
    // Flushes first when the request would pass the end, so a field is never split between two
    // writes.
    if (used + bytes > BATCH_BYTES) Flush();
    return buffer.get() + used;
  }

  AbstractWriter& out;
  std::unique_ptr<uint8_t[]> buffer;
  size_t used = 0;
};

// The compressed section, fields 4 to 17.
void WriteColumns(AbstractWriter& compressed, const ConsolidatedAttributes& t,
                  const std::vector<uint64_t>& order, const std::vector<uint8_t>& masks,
                  const std::vector<uint64_t>& ctimes, const std::vector<uint64_t>& ctime_deltas) {
  // The batch holds up to 64 KiB, so the Flush at the end writes the tail.
  BatchedWriter out(compressed);
  if (t.consolidation_type == TMP_AGREGATE) {
    const auto times = t.ComputePartialTimestampDeltas();
    for (uint64_t e : order) out.Itf8(static_cast<uint32_t>(times.deltas_to_min[e]));
  }
  // Owners are written as positions among the unique ones, each as wide as
  // the count of unique values needs.
  out.Itf8(static_cast<uint32_t>(t.unique_gid.size()));
  out.Itf8(static_cast<uint32_t>(t.unique_uid.size()));
  // These are BuildPayload's adjusted masks, so a change-time bit appears only where a delta
  // follows; every later field is written only under its bit.
  for (uint64_t e : order) out.Byte(masks[e]);
  for (uint64_t e : order) {
    if (masks[e] & MODE_BIT) out.Fixed(t.modes[e], 2);
  }
  const uint8_t gid_width = bytes_req(t.unique_gid.size());
  for (uint64_t e : order) {
    if (masks[e] & GROUP_BIT) out.Fixed(t.gid_pos[e], gid_width);
  }
  const uint8_t uid_width = bytes_req(t.unique_uid.size());
  for (uint64_t e : order) {
    if (masks[e] & USER_BIT) out.Fixed(t.uid_pos[e], uid_width);
  }
  // Entries with a change time come first in payload order.
  const size_t with_ctime =
      std::count_if(masks.begin(), masks.end(), [](uint8_t mask) { return mask & CTIME_BIT; });
  // Entries without the bit have all-ones ctimes and sort last, so the first with_ctime deltas
  // belong to exactly the entries that have one.
  for (size_t j = 0; j < with_ctime; ++j) out.Ltf8(ctime_deltas[j]);
  for (uint64_t e : order) {
    if (!(masks[e] & MTIME_BIT)) continue;
    const uint64_t ctime = ctimes[e], mtime = t.mtimes[e];
    // Stored as a direction byte and a distance from the ctime: ctime 100 with mtime 150 gives 1
    // then 50, with mtime 80 gives 0 then 20.
    const bool later = ctime < mtime;
    out.Byte(later ? 1 : 0);
    out.Ltf8(later ? mtime - ctime : ctime - mtime);
  }
  for (uint64_t e : order) {
    if (masks[e] & FILE_ACL_BIT) out.Fixed(t.acl_hashes[e].val, 4);
  }
  for (uint64_t e : order) {
    if (masks[e] & DEFAULT_ACL_BIT) out.Fixed(t.default_acl_hashes[e].val, 4);
  }
  for (uint64_t e : order) {
    if (masks[e] & LOCATION_BIT) out.Fixed(t.location_ids[e], 2);
  }
  for (uint32_t gid : t.unique_gid) out.Itf8(gid);
  for (uint32_t uid : t.unique_uid) out.Itf8(uid);
  out.Flush();
}

// The whole payload of a table whose columns hold n entries; empty when the
// compression fails.
std::string BuildPayload(ConsolidatedAttributes& t) {
  const size_t n = t.truncated_hashes.size();
  // An entry's change time counts only with its bit, and all ones is kept
  // for entries without one: it sorts them last.
  std::vector<uint8_t> masks = t.masks;
  std::vector<uint64_t> ctimes(n, ALL_ONES);
  for (size_t i = 0; i < n; ++i) {
    // A set bit with an all-ones value counts as absent; the bit is cleared only in the local
    // copy, so the written mask matches the deltas while t.masks stays as it was.
    if ((masks[i] & CTIME_BIT) && t.ctimes[i] != ALL_ONES) {
      ctimes[i] = t.ctimes[i];
    } else {
      masks[i] &= static_cast<uint8_t>(~CTIME_BIT);
    }
  }
  // index_bijection gives the payload order, rising by change time; its deltas are what
  // WriteColumns writes for the entries that have a change time.
  const DeltaEncoding order = index_deltas(ctimes);
  const std::vector<uint64_t>& bij = order.index_bijection;

  StdStringWriter out;
  out.Itf8Write(static_cast<uint32_t>(n));
  if (t.consolidation_type == TMP_AGREGATE) {
    out.Itf8Write(static_cast<uint32_t>(t.ComputePartialTimestampDeltas().min));
  } else {
    // Other types store the table time in whole granules, keeping only the low 24 bits in 3 bytes.
    const time_t units = t.timestamp_sec / static_cast<time_t>(t.TIMESTAMP_GRANULARITY_SEC);
    WriteFixed(out, static_cast<uint64_t>(units) & 0xFFFFFF, 3);
  }

  // The merge reads the whole hashes back in payload order.
  std::vector<Hash128> ordered_hashes;
  ordered_hashes.reserve(n);
  for (uint64_t e : bij) ordered_hashes.push_back(t.hashes[e]);
  // The caller's table now holds its whole hashes in payload order, not insertion order.
  t.hashes = std::move(ordered_hashes);

  BitpackWriter packer(out);
  for (uint64_t e : bij) {
    const TruncatedHash128& hash = t.truncated_hashes[e];
    uint8_t bytes[16];
    // Each hash is laid out big-endian in 16 bytes and only its first hash.size bits are packed.
    StoreBigEndian64(bytes, hash.first);
    StoreBigEndian64(bytes + 8, hash.second);
    packer.WriteBits(hash.size, bytes);
  }
  // Pads to a whole byte so the compressed section starts on a byte boundary.
  packer.FlushByte();

  CompressWriter compressed(out, nullptr, PAYLOAD_COMPRESSION_LEVEL);
  WriteColumns(compressed, t, bij, masks, ctimes, order.deltas);
  compressed.Flush();
  // Callers take the empty string as failure; a successful payload is never empty, since the entry
  // count comes first.
  if (!compressed.ok()) return {};
  return std::move(out.buffer);
}

}  // namespace

std::shared_ptr<ConsolidatedAttributes> ConsolidationFromAttributes(
    const std::vector<CommonCacheMetadataMap_Attributes>& to_merge) {
  auto res = std::make_shared<ConsolidatedAttributes>();
  ReserveEntries(*res, static_cast<size_t>(std::count_if(
                           to_merge.begin(), to_merge.end(),
                           [](const auto& record) { return !record.record_hash.empty(); })));
  for (const CommonCacheMetadataMap_Attributes& record : to_merge) {
    if (!record.record_hash.empty()) {
      AppendRecord(*res, record);
    } else if (!res->masks.empty()) {
      // A record without a hash changes the entry before it; one with no
      // entry before it has nothing to change.
      res->ApplyAttributes(res->masks.size() - 1, record);
    }
  }
  return res;
}

std::shared_ptr<ConsolidatedAttributes> ConsolidationFromRecords(
    size_t count, const std::function<FoldedRecord(size_t)>& record) {
  auto res = std::make_shared<ConsolidatedAttributes>();
  ReserveEntries(*res, count);
  // record is called once per index, in order, and every result becomes an entry.
  for (size_t i = 0; i < count; ++i) AppendRecord(*res, record(i));
  return res;
}

bool AppendConsolidationFiles(std::string prefix,
                              std::shared_ptr<ConsolidatedAttributes>& directory_data,
                              std::vector<std::string>& to_create, size_t split_at, size_t max_path,
                              Alphabet alphabet) {
  if (!directory_data) return false;
  ConsolidatedAttributes& t = *directory_data;
  // n is read only after ComputeIndexes, from the truncated hashes the payload is built on.
  t.ComputeIndexes();
  const size_t n = t.truncated_hashes.size();
  if (n == 0) {
    Logging::Print(Logging::WARNING, "Failed to consolidate because cannot find unique hashes");
    return false;
  }
  if (!ColumnsHold(t, n)) {
    Logging::Print(Logging::WARNING,
                   "Failed to consolidate because the table's columns do not hold {} entries", n);
    return false;
  }
  const std::string payload = BuildPayload(t);
  if (payload.empty()) return false;

  // prefix is a copy, so the slash does not reach the caller.
  PathHelper::addTrailingSlash(prefix);
  bool no_room = false;
  std::vector<std::string> names = SplitConsolidatedPayload(
      payload, prefix, no_room, VersionFor(alphabet, FORMAT_VERSION_CONSOLIDATED), max_path,
      split_at);
  // Without room, to_create is emptied entirely, including names it held before the call.
  if (no_room) {
    to_create.clear();
    return false;
  }
  to_create.insert(to_create.end(), std::make_move_iterator(names.begin()),
                   std::make_move_iterator(names.end()));
  return true;
}

std::vector<std::string> StatsToPartialConsolidationFilenames(
    const std::vector<CommonCacheMetadataMap_Attributes>& attrs, const std::string& directory_uri,
    size_t split_at, size_t max_len, [[maybe_unused]] bool deleted, Alphabet alphabet) {
  return PartialConsolidationFilenames(ConsolidationFromAttributes(attrs), directory_uri, split_at,
                                       max_len, alphabet);
}

std::vector<std::string> PartialConsolidationFilenames(
    std::shared_ptr<ConsolidatedAttributes> table, const std::string& directory_uri,
    size_t split_at, size_t max_len, Alphabet alphabet) {
  // The table is shared with the caller, who sees the truncation, the type and BuildPayload's hash
  // reordering afterwards.
  table->TruncateHashesFixedBytes(16);
  table->consolidation_type = TMP_AGREGATE;
  std::vector<std::string> names;
  // The result can be dropped: names stays empty on every failure path.
  AppendConsolidationFiles(directory_uri + "P/", table, names, split_at, max_len, alphabet);
  return names;
}

}  // namespace AttributeCodec
