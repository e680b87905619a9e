/*
 * Decodes a consolidated attribute payload into a ConsolidatedAttributes table. A plain section
 * holds the row count, a timestamp and one truncated hash per row. A compressed section follows
 * with one mask byte per row, the value columns those masks select, and finally the distinct group
 * and user ids. DecodeConsolidatedPayload runs the two section readers in that order over one
 * StdStringReader; the decompressing reader picks up where the plain section stopped. Any failed
 * read yields a fresh FAILURE table instead of the partly filled one.
 */
#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecStreams.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace {

// Filler for rows whose mask lacks the ctime, mtime, group or user bit, so those columns keep one
// entry per row.
constexpr uint64_t ALL_ONES = ~uint64_t{0};
// What Itf8Read and Ltf8Read return when the number cannot be read.
constexpr size_t READ_FAILED = static_cast<size_t>(-1);

using Table = std::shared_ptr<ConsolidatedAttributes>;

// A new table is built so that nothing read before the failure reaches the caller.
Table Failed() {
  return std::make_shared<ConsolidatedAttributes>(ConsolidatedAttributes::FAILURE);
}

// Readers are taken by their own type, so that the decompressing reader's
// inline reads serve the columns.
template <typename Reader>
bool ReadFixed(Reader& reader, size_t bytes, uint64_t& value) {
  uint8_t buffer[8];
  // On a short read `value` is left as it was and the caller reports the failure.
  if (reader.Read(buffer, bytes) != bytes) return false;
  value = load_size(buffer, static_cast<int>(bytes));
  return true;
}

// The hash section (fields 1 to 3); false after logging why.
bool ReadPlainSection(StdStringReader& reader, ConsolidatedAttributes& t, uint32_t& n,
                      uint32_t& earliest) {
  // n is the row count every later loop runs to; ConsolidatedRowCount reads this same leading
  // number.
  if (reader.Itf8Read(n) == READ_FAILED) {
    Logging::Print(Logging::DEBUG, "[deconsolidate] Error reading table size");
    return false;
  }
  // A directory table stores its time as 3 bytes counted in TIMESTAMP_GRANULARITY_SEC units, so 10
  // units give 10 times that granularity. Other types store the earliest time as ITF8, which is
  // also the base of the per-row single-attribute times.
  if (t.consolidation_type == DIRECTORY) {
    uint64_t units = 0;
    if (!ReadFixed(reader, 3, units)) {
      Logging::Print(Logging::DEBUG, "[deconsolidate] Error reading timestamp");
      return false;
    }
    t.timestamp_sec = static_cast<time_t>(units * t.TIMESTAMP_GRANULARITY_SEC);
  } else {
    if (reader.Itf8Read(earliest) == READ_FAILED) {
      Logging::Print(Logging::DEBUG, "[deconsolidate] Error reading min timestamp");
      return false;
    }
    t.timestamp_sec = earliest;
  }
  // The unpacker reads from the same reader, right after the timestamp.
  BitunpackReader unpacker(reader);
  if (unpacker.errored) {
    Logging::Print(Logging::DEBUG, "[deconsolidate] Error initializing hash reader");
    return false;
  }
  // No reserve: n is untrusted until the words are there.
  for (uint32_t j = 0; j < n; ++j) {
    uint8_t word[16];
    // ReadNext fills `word` and returns how many bits of it the hash uses.
    const uint8_t bits = unpacker.ReadNext(word);
    if (bits == BitunpackReader::READ_FAILED || unpacker.errored) {
      Logging::Print(Logging::DEBUG, "[deconsolidate] Error reading hash #{}/{}", j, n);
      return false;
    }
    t.truncated_hashes.emplace_back(bits, word);
    // Only TMP_AGREGATE tables also keep each hash in `hashes`.
    if (t.consolidation_type == TMP_AGREGATE) t.hashes.push_back(t.truncated_hashes.back());
  }
  // For a directory, rows are told apart by their truncated hashes, so hashes that
  // verify_hash_integrity rejects make the table unusable.
  if (t.consolidation_type == DIRECTORY && !verify_hash_integrity(t.truncated_hashes)) {
    Logging::Print(Logging::WARNING,
                   "Failed to retrieve metadata : hashes could not be uniquely identified");
    return false;
  }
  return true;
}

// Reads one value per entry into `column`: `bytes` big-endian bytes for the
// entries whose mask has `bit`, `filler` for the others.
template <typename T>
bool ReadFixedColumn(DecompressReader& reader, const std::vector<uint8_t>& masks, uint8_t bit,
                     size_t bytes, T filler, std::vector<T>& column,
                     tamo::format_string<size_t, size_t> error) {
  // The row count comes from the masks, so the masks must be read before any column.
  const size_t n = masks.size();
  for (size_t j = 0; j < n; ++j) {
    uint64_t value = 0;
    // An absent value takes no bytes from the stream, which keeps later columns aligned with their
    // rows.
    if (!(masks[j] & bit)) {
      column.push_back(filler);
    } else if (ReadFixed(reader, bytes, value)) {
      column.push_back(static_cast<T>(value));
    } else {
      Logging::Print(Logging::DEBUG, error, size_t{j}, size_t{n});
      return false;
    }
  }
  return true;
}

// ctimes are a running sum of deltas over the rows that have one. Rows without a ctime neither add
// nor reset, so deltas 100 and 5 on rows 0 and 2 give 100, ALL_ONES, 105. Each mtime is a sign
// byte and a difference from its own row's ctime.
bool ReadTimes(DecompressReader& reader, ConsolidatedAttributes& t) {
  const size_t n = t.masks.size();
  uint64_t ctime = 0;
  for (size_t j = 0; j < n; ++j) {
    uint64_t delta = 0;
    if (!(t.masks[j] & CTIME_BIT)) {
      t.ctimes.push_back(ALL_ONES);
    } else if (reader.Ltf8Read(delta) != READ_FAILED) {
      ctime += delta;
      t.ctimes.push_back(ctime);
    } else {
      Logging::Print(Logging::DEBUG, "[deconsolidate] Error reading ctime delta #{}/{}", j, n);
      return false;
    }
  }
  for (size_t j = 0; j < n; ++j) {
    if (!(t.masks[j] & MTIME_BIT)) {
      t.mtimes.push_back(ALL_ONES);
      continue;
    }
    uint8_t sign = 0;
    if (reader.Read(&sign, 1) != 1) {
      Logging::Print(Logging::DEBUG, "[deconsolidate] Error reading mtimes to ctime #{}/{} sign", j,
                     n);
      return false;
    }
    uint64_t difference = 0;
    if (reader.Ltf8Read(difference) == READ_FAILED) {
      Logging::Print(Logging::DEBUG, "[deconsolidate] Error reading mtimes to ctime #{}/{} diff", j,
                     n);
      return false;
    }
    // A nonzero sign puts the mtime after the ctime: a ctime of 105 with sign 0 and difference 5
    // gives 100.
    t.mtimes.push_back(sign ? t.ctimes[j] + difference : t.ctimes[j] - difference);
  }
  return true;
}

// Duplicate ids collapse in the set, so it may end smaller than `count`; n is used only in the
// message.
bool ReadDistinctIds(DecompressReader& reader, uint32_t count, size_t n, std::set<uint32_t>& ids,
                     tamo::format_string<uint32_t, size_t> error) {
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t id = 0;
    if (reader.Itf8Read(id) == READ_FAILED) {
      Logging::Print(Logging::DEBUG, error, uint32_t{k}, size_t{n});
      return false;
    }
    ids.insert(id);
  }
  return true;
}

// Fields 4 to 17.
bool ReadCompressedSection(DecompressReader& reader, ConsolidatedAttributes& t, uint32_t earliest) {
  // This is the hash count from the plain section.
  const size_t n = t.truncated_hashes.size();
  // n hashes were read, so n entries are no longer a claim of the input
  // alone; the ids are filled whole later.
  if (t.consolidation_type == TMP_AGREGATE) t.single_attr_timestamps_sec.reserve(n);
  t.ReserveFieldColumns(n);
  if (t.consolidation_type == TMP_AGREGATE) {
    for (size_t j = 0; j < n; ++j) {
      uint32_t delta = 0;
      if (reader.Itf8Read(delta) == READ_FAILED) {
        Logging::Print(Logging::DEBUG,
                       "[deconsolidate] Error reading single attribute timestamp #{}/{}", j, n);
        return false;
      }
      // Each row's time is the earliest time plus its delta: 1000 and 20 give 1020.
      t.single_attr_timestamps_sec.push_back(static_cast<uint32_t>(earliest + delta));
    }
  }
  uint32_t group_count = 0, user_count = 0;
  if (reader.Itf8Read(group_count) == READ_FAILED) {
    Logging::Print(Logging::DEBUG, "[deconsolidate] Error reading gid size");
    return false;
  }
  if (reader.Itf8Read(user_count) == READ_FAILED) {
    Logging::Print(Logging::DEBUG, "[deconsolidate] Error reading uid size");
    return false;
  }
  // There cannot be more distinct ids than rows. Refusing larger counts bounds both the id loops
  // and the width bytes_req gives the position columns.
  if (group_count > n || user_count > n) return false;
  for (size_t j = 0; j < n; ++j) {
    uint8_t mask = 0;
    if (reader.Read(&mask, 1) != 1) {
      Logging::Print(Logging::DEBUG, "[deconsolidate] Error reading mask #{}/{}", j, n);
      return false;
    }
    t.masks.push_back(mask);
  }
  std::vector<uint64_t> group_positions, user_positions;
  group_positions.reserve(n);
  user_positions.reserve(n);
  // The columns are read in the payload's field order; swapping any two calls misreads everything
  // after them.
  if (!ReadFixedColumn<uint16_t>(reader, t.masks, MODE_BIT, 2, 0xFFFF, t.modes,
                                 "[deconsolidate] Error reading mode #{}/{}") ||
      !ReadFixedColumn<uint64_t>(reader, t.masks, GROUP_BIT, bytes_req(group_count), ALL_ONES,
                                 group_positions,
                                 "[deconsolidate] Error reading gid index #{}, {}") ||
      !ReadFixedColumn<uint64_t>(reader, t.masks, USER_BIT, bytes_req(user_count), ALL_ONES,
                                 user_positions,
                                 "[deconsolidate] Error reading uid index #{},{}") ||
      !ReadTimes(reader, t)) {
    return false;
  }
  if (!ReadFixedColumn<Hash32>(reader, t.masks, FILE_ACL_BIT, 4, Hash32(0xFFFFFFFF), t.acl_hashes,
                               "[deconsolidate] Error reading acl hash #{}/{}") ||
      !ReadFixedColumn<Hash32>(reader, t.masks, DEFAULT_ACL_BIT, 4, Hash32(0xFFFFFFFF),
                               t.default_acl_hashes,
                               "[deconsolidate] Error reading default acl hash #{}/{}") ||
      !ReadFixedColumn<uint16_t>(reader, t.masks, LOCATION_BIT, 2, 0xFFFF, t.location_ids,
                                 "[deconsolidate] Error reading location id #{}/{}")) {
    return false;
  }

  // unindex_unique turns the gid and uid positions into ids from these sets. An empty result while
  // positions exist means the positions do not fit the ids.
  std::set<uint32_t> group_ids, user_ids;
  if (!ReadDistinctIds(reader, group_count, n, group_ids,
                       "[deconsolidate] Error reading unique gid #{}/{}") ||
      !ReadDistinctIds(reader, user_count, n, user_ids,
                       "[deconsolidate] Error reading unique uid #{}/{}")) {
    return false;
  }
  t.gids = unindex_unique(group_positions, group_ids);
  if (!group_positions.empty() && t.gids.empty()) {
    Logging::Print(Logging::DEBUG,
                   "[deconsolidate] Reading consolidation posix failed, gids are ill-formed");
    return false;
  }
  t.uids = unindex_unique(user_positions, user_ids);
  if (!user_positions.empty() && t.uids.empty()) {
    Logging::Print(Logging::DEBUG,
                   "[deconsolidate] Reading consolidation posix failed, uids are ill-formed");
    return false;
  }
  return true;
}

}  // namespace

// Returns either the filled table or a FAILURE table, never a partial one.
std::shared_ptr<ConsolidatedAttributes> DecodeConsolidatedPayload(const std::string& payload,
                                                                  ConsolidationType payload_type) {
  auto t = std::make_shared<ConsolidatedAttributes>();
  t->consolidation_type = payload_type;
  StdStringReader reader(payload);
  uint32_t n = 0, earliest = 0;
  if (!ReadPlainSection(reader, *t, n, earliest)) return Failed();
  // Fields 4 onward are read through decompression, starting at the byte after the last hash.
  DecompressReader decompressed(reader);
  if (!ReadCompressedSection(decompressed, *t, earliest)) return Failed();
  return t;
}

// A count that does not read gives 0, the same as an empty table.
size_t ConsolidatedRowCount(const std::string& payload) {
  // The count is the leading ITF8 number: no more of the payload is copied.
  StdStringReader reader(payload.substr(0, ITF8_MAX_BYTES));
  uint32_t n = 0;
  return reader.Itf8Read(n) == READ_FAILED ? 0 : n;
}

}  // namespace AttributeCodec
