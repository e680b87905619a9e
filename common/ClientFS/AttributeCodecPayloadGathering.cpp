/*
 * Sorts the names in a directory's sidefile folder into payloads and joins each payload's parts.
 * Each name holds one encoded part: a payload hash, a part index and a chunk of bytes.
 * GatherSidefileParts classifies and decodes the names into directory merges, partial
 * consolidations, ACL payloads and single-attribute payloads, and ComputePayloadFromRecords then
 * joins them into the caller's maps. Consolidated parts that share a payload hash are told apart
 * by searching for chunk choices whose Blake3 hash matches. Single-attribute parts are sorted by
 * key in place so that each payload's parts lie together. Parts keep pointers and views into the
 * listing records, so those records must outlive the gathered data.
 */
#include "ClientFS/AttributeCodecPayloadGathering.h"

#include <blake3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecHashRecovery.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace {

// A decoded part starts with 4 bytes of payload hash and a 16-bit part index, 6 bytes in all. Part
// 0 may add a 32-bit time stamp, making 10.
constexpr size_t PART_HEADER = 6;         // payload hash, part index
constexpr size_t FIRST_PART_HEADER = 10;  // ... and the time stamp
constexpr size_t SINGLE_PAYLOAD_HASH_SIZE = 4;
// Bounds on the search for payloads that share a payload hash: parts of
// longer payloads and paths beyond the budget are read as one payload.
constexpr size_t MAX_SEARCHED_PARTS = 1024;
// At most 16 distinct chunks are kept per index, and at most 65536 search steps are taken per
// payload hash.
constexpr size_t MAX_CHUNKS_PER_INDEX = 16;
constexpr size_t SEARCH_BUDGET = 1 << 16;

const char* RemovalSuffix(bool removal) {
  return removal ? " (will be removed)" : "";
}

// The listing time is in milliseconds; integer division truncates it to whole seconds.
time_t ListingSeconds(const CloudList::TransportRecord& record) {
  return time_t(record.GetTimestampMs().count() / 1000);
}

// Appends the chunks of (index, chunk) pairs in index order; false, with the
// chunks up to the gap appended, when the indexes are not 0, 1, 2, ...
template <typename Parts>
bool JoinConsecutive(const Parts& parts, size_t count, std::string& payload) {
  // The parts are visited in their container's order, which callers keep sorted by index. For
  // indexes 0, 1, 3, the chunks for 0, 1 and 3 are all appended, and the function fails at 3
  // because 2 was expected there.
  payload.clear();
  uint64_t expected = 0;
  for (const auto& [index, chunk] : parts) {
    payload.append(chunk);
    if (index != expected++) {
      Logging::Print(Logging::DEBUG,
                     "Failed to join a payload because the {} parts are not consecutive from 0",
                     count);
      return false;
    }
  }
  return true;
}

// Holds the texts one kind of payload uses when its join fails.
struct JoinFailureTexts {
  tamo::format_string<size_t, const char*> warning;
  const char* trace_error;
  tamo::format_string<const CloudUri&> deleting;
};

// Format strings are checked when the program is built, so each kind's
// texts are spelled out here.
constexpr JoinFailureTexts SINGLE_JOIN_FAILURE{
    "Failed to join parts of single attribute payload with {} parts {}",
    "Failed to join parts of single attribute payload", "Failed to join parts : deleting {}"};
constexpr JoinFailureTexts ACL_JOIN_FAILURE{"Failed to join parts of acl payload  with {} parts{}",
                                            "Failed to join parts of acl payload",
                                            "Failed to join parts :  deleting {}"};
constexpr JoinFailureTexts CONSOLIDATION_JOIN_FAILURE{
    "Failed to join parts consolidation {} parts {}", "Failed to join consolidation parts",
    "Failed to join parts :  deleting {}"};

template <typename Uris, typename UriOf>
void ReportJoinFailure(const JoinFailureTexts& texts, size_t part_count, const Uris& uris,
                       UriOf uri_of, bool removal, TraceErrors* trace_errors) {
  // The warning is always logged. Each part's name is logged as deleted, and added to
  // trace_errors, only when removal is set.
  Logging::Print(Logging::WARNING, texts.warning, size_t(part_count), RemovalSuffix(removal));
  if (!removal) return;
  for (const auto& element : uris) {
    const CloudUri& uri = uri_of(element);
    if (trace_errors != nullptr) trace_errors->emplace_back(uri.str(), texts.trace_error);
    Logging::Print(Logging::TRACE, texts.deleting, uri);
  }
}

void ReportPayloadJoinFailure(const JoinFailureTexts& texts, const PayloadInfo& info, bool removal,
                              TraceErrors* trace_errors) {
  // The filenames are already CloudUris, so the accessor returns each one unchanged.
  ReportJoinFailure(
      texts, info.payload_parts.size(), info.filenames,
      [](const CloudUri& uri) -> const CloudUri& { return uri; }, removal, trace_errors);
}

}  // namespace

// On either failure, payload keeps whatever bytes were appended and failed_to_join is set. An
// empty stored hash skips the check.
bool PayloadInfo::JoinAndValidatePayloadParts() {
  if (!JoinConsecutive(payload_parts, payload_parts.size(), payload)) {
    failed_to_join = true;
    return false;
  }
  if (hash.empty() || ConsolidatedPayloadHash(payload) == hash) return true;
  Logging::Print(Logging::DEBUG,
                 "Failed to join a payload ({} sized in {} parts) the stored hash doesn't match "
                 "the one computed",
                 payload.size(), payload_parts.size());
  failed_to_join = true;
  return false;
}

void PayloadInfo::JoinPayloadPartsButDontValidate() {
  // Appends onto payload without clearing it first, and does not check for gaps. The result is
  // only meaningful for a fresh PayloadInfo.
  for (const auto& [index, chunk] : payload_parts) payload += chunk;
}

std::optional<uint32_t> AclPayloadInfo::TextLength() const {
  // The first LENGTH_BYTES bytes are read as a little-endian length. The loop runs from the last
  // length byte down to the first, so payload[0] ends up least significant. For example, the bytes
  // 05 01 followed by zeros give 261.
  if (payload.size() < LENGTH_BYTES) return std::nullopt;
  uint32_t length = 0;
  for (size_t k = LENGTH_BYTES; k-- > 0;) length = length << 8 | uint8_t(payload[k]);
  return length;
}

// The name layout is a version digit, a padding digit, then the encoded part in that version's
// alphabet. Every early return leaves part_idx unset; callers detect this by comparing it with
// UNREADABLE_PART.
PayloadPartView::PayloadPartView(std::string_view encoded) {
  if (encoded.empty()) {
    Logging::Print(Logging::DEBUG, "Nothing to read in the payload");
    return;
  }
  // A one-character name has no padding digit and nothing to decode.
  if (encoded.size() < 2) {
    Logging::Print(Logging::DEBUG, "Not enough in the payload to even read hash");
    return;
  }
  // The version is not range-checked here; AlphabetOf maps it to an alphabet.
  const uint8_t name_version = uint8_t(encoded[0] - '0');
  const int padding = encoded[1] - '0';
  const size_t n =
      Decode(encoded.substr(2), decoded_, padding, sizeof decoded_, AlphabetOf(name_version));
  // This check also rejects the decoder's size_t(-1) failure value.
  if (n >= sizeof decoded_) {  // the decoder's failure value too
    Logging::Print(Logging::DEBUG,
                   "Ignoring ill-formed attribute payload to avoid buffer overflow");
    return;
  }
  // A 6-byte part would carry an empty chunk, so it is rejected together with anything shorter.
  if (n <= PART_HEADER) {
    Logging::Print(Logging::DEBUG, "Not enough in the payload to even read hash");
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(decoded_);
  // payload_hash and part_content view this object's decoded_ buffer, so they stay valid only
  // while this object lives.
  payload_hash = std::string_view(bytes, SINGLE_PAYLOAD_HASH_SIZE);
  uint16_t index = 0;
  get_16(decoded_ + SINGLE_PAYLOAD_HASH_SIZE, index);
  part_idx = index;
  size_t chunk_start = PART_HEADER;
  // Only part 0 carries a stamp, and only when it is at least 10 bytes long. A part 0 of 7 to 9
  // bytes keeps its default stamp, and its chunk starts at byte 6.
  if (index == 0 && n >= FIRST_PART_HEADER) {
    get_32(decoded_ + PART_HEADER, timestamp_sec);
    chunk_start = FIRST_PART_HEADER;
  }
  part_content = std::string_view(bytes + chunk_start, n - chunk_start);
  version = name_version;
}

PayloadPart PayloadPartView::ToPart() const {
  PayloadPart part;
  part.payload_hash = payload_hash;
  part.part_content = part_content;
  part.part_idx = part_idx;
  part.timestamp_sec = timestamp_sec;
  part.version = version;
  return part;
}

PayloadPart PayloadPartFromFilename(std::string_view encoded) {
  return PayloadPartView(encoded).ToPart();
}

// Finds the first '/' that is followed by '0' or '1', the version digit that opens a part name.
// For "ab/c/1z" the slash before 'c' is passed over and 4 is returned.
size_t AttributeHashEnd(std::string_view name) {
  for (size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1)) {
    if (slash + 1 < name.size() && (name[slash + 1] == '0' || name[slash + 1] == '1')) return slash;
  }
  return std::string_view::npos;
}

// ---- Consolidated parts ----

void ConsolidatedPartGatherer::Add(PayloadPart part, const CloudList::TransportRecord& record) {
  // The Part stores a pointer to the record, so the listing must outlive the gatherer.
  parts_by_hash_[part.payload_hash].push_back(
      Part{part.part_idx, std::move(part.part_content), &record});
}

namespace {

using GatheredPart = std::pair<uint32_t, std::string_view>;  // index, chunk

// Distinct chunks per part index, the last listed first, for indexes 0, 1,
// ... as far as they run without a gap.
template <typename Parts>
std::vector<std::vector<std::string_view>> DistinctChunksByIndex(const Parts& parts) {
  // Walking from the last part to the first puts the last listed chunk of each index first.
  // Indexes of 1024 or more are ignored, and a 17th distinct chunk for an index is dropped. With
  // indexes 0, 1 and 3, the gap at 2 trims the result to 0 and 1.
  std::vector<std::vector<std::string_view>> chunks;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->index >= MAX_SEARCHED_PARTS) continue;
    if (it->index >= chunks.size()) chunks.resize(it->index + 1);
    std::vector<std::string_view>& at = chunks[it->index];
    if (at.size() < MAX_CHUNKS_PER_INDEX &&
        std::find(at.begin(), at.end(), it->chunk) == at.end()) {
      at.push_back(it->chunk);
    }
  }
  const auto gap = std::find_if(chunks.begin(), chunks.end(),
                                [](const std::vector<std::string_view>& c) { return c.empty(); });
  chunks.erase(gap, chunks.end());
  return chunks;
}

// Every choice of one chunk per index, for every length, whose joined bytes
// hash to `hash`; one Blake3 update per node of the search tree.
std::vector<std::vector<GatheredPart>> PayloadsMatching(
    const std::string& hash, const std::vector<std::vector<std::string_view>>& chunks) {
  // The search is depth-first over one chunk choice per index. states[d] holds the hasher after
  // chunks 0 to d-1, so each node costs a single update instead of rehashing its prefix. A match
  // at depth d records a payload of d+1 parts, and the search still goes deeper. For chunk counts
  // [2, 1] it visits a, a+x, b, b+x and then stops. When the budget runs out, the payloads found
  // so far are returned.
  std::vector<std::vector<GatheredPart>> found;
  // DistinctChunksByIndex keeps no more indexes; saying so shows the compiler
  // that the vectors sized by the depth below cannot overflow.
  const size_t depth = std::min(chunks.size(), MAX_SEARCHED_PARTS);
  if (depth == 0) return found;
  std::vector<blake3_hasher> states(depth + 1);
  blake3_hasher_init(&states[0]);
  std::vector<size_t> choice(depth, 0);
  size_t budget = SEARCH_BUDGET;
  size_t d = 0;  // the index whose current choice is to be hashed next
  while (budget-- > 0) {
    // Copying the parent state forks the shared prefix. Blake3 finalization leaves the hasher
    // usable, so this state can still be extended at the next depth.
    states[d + 1] = states[d];
    const std::string_view chunk = chunks[d][choice[d]];
    blake3_hasher_update(&states[d + 1], chunk.data(), chunk.size());
    std::array<uint8_t, CONSOLIDATED_PAYLOAD_HASH_SIZE> digest;
    blake3_hasher_finalize(&states[d + 1], digest.data(), digest.size());
    // A stored hash of any other length never matches.
    if (hash.size() == digest.size() &&
        std::memcmp(hash.data(), digest.data(), digest.size()) == 0) {
      std::vector<GatheredPart>& payload = found.emplace_back();
      for (size_t k = 0; k <= d; ++k) payload.emplace_back(uint32_t(k), chunks[k][choice[k]]);
    }
    if (d + 1 < depth) {
      choice[++d] = 0;
      continue;
    }
    // Next choice: the deepest index that has one left.
    while (choice[d] + 1 == chunks[d].size()) {
      if (d == 0) return found;
      --d;
    }
    ++choice[d];
  }
  return found;
}

template <typename Parts>
ConsolidatedPartGatherer::Payload PayloadOf(const std::string& hash, const Parts& parts,
                                            ConsolidatedPartGatherer::Filenames filenames) {
  // Among parts with the same index, the last one given supplies the chunk. With FIRST_FILENAME
  // only the first part's URI is kept. last_part_listing_sec comes from the last part in the given
  // order, not from the latest listing time.
  ConsolidatedPartGatherer::Payload payload;
  payload.info.hash = hash;
  for (const auto& part : parts) {
    payload.info.payload_parts[part->index] = part->chunk;
    if (filenames == ConsolidatedPartGatherer::ALL_FILENAMES || payload.info.filenames.empty()) {
      payload.info.filenames.push_back(part->record->Uri());
    }
    if (part->index == 0) payload.first_part_uri = part->record->Uri();
    payload.last_part_listing_sec = ListingSeconds(*part->record);
  }
  return payload;
}

}  // namespace

std::map<std::string, ConsolidatedPartGatherer::Payload> ConsolidatedPartGatherer::Assemble()
    const {
  std::map<std::string, Payload> payloads;
  // Every part's name is kept, and each payload is moved out of the visit into the result.
  ForEachPayload(ALL_FILENAMES, [&payloads](const std::string& key, Payload& payload) {
    payloads.emplace(key, std::move(payload));
  });
  return payloads;
}

void ConsolidatedPartGatherer::ForEachPayload(
    Filenames filenames, const std::function<void(const std::string&, Payload&)>& visit) const {
  // Hashes are of one length, so the keys of one hash sort before those of
  // the next; among themselves they are put in order here.
  std::map<std::string, Payload> payloads;
  for (const auto& by_hash : parts_by_hash_) {
    payloads.clear();
    const std::string& hash = by_hash.first;
    const std::vector<Part>& parts = by_hash.second;
    std::vector<const Part*> all;
    for (const Part& part : parts) all.push_back(&part);
    const std::vector<std::vector<std::string_view>> chunks = DistinctChunksByIndex(parts);
    // When every index has a single distinct chunk, the hash is unambiguous: all its parts form
    // one payload and no search is run.
    const bool shared_hash =
        std::any_of(chunks.begin(), chunks.end(), [](const auto& at) { return at.size() > 1; });
    if (!shared_hash) {
      Payload payload = PayloadOf(hash, all, filenames);
      visit(hash, payload);
      continue;
    }
    std::vector<bool> used(parts.size(), false);
    size_t ordinal = 0;
    // Keys run "hash", "hash#1", "hash#2", and so on. Because the map orders them as strings,
    // "hash#10" is visited before "hash#2".
    const auto key = [&hash](size_t n) { return n == 0 ? hash : hash + '#' + std::to_string(n); };
    for (const std::vector<GatheredPart>& found : PayloadsMatching(hash, chunks)) {
      std::vector<const Part*> members;
      for (size_t k = 0; k < parts.size(); ++k) {
        const Part& part = parts[k];
        // A part joins a found payload when its index lies within that payload and its chunk is
        // the one chosen there. One part can join several found payloads.
        if (part.index < found.size() && found[part.index].second == part.chunk) {
          members.push_back(&part);
          used[k] = true;
        }
      }
      payloads.emplace(key(ordinal++), PayloadOf(hash, members, filenames));
    }
    std::vector<const Part*> leftovers;
    for (size_t k = 0; k < parts.size(); ++k) {
      if (!used[k]) leftovers.push_back(&parts[k]);
    }
    // Parts that fit no matching payload are grouped under the next key, so no listed part is
    // lost.
    if (!leftovers.empty()) payloads.emplace(key(ordinal), PayloadOf(hash, leftovers, filenames));
    for (auto& [key, payload] : payloads) visit(key, payload);
  }
}

// ---- Single-attribute parts ----

namespace {

// The key of a single-attribute payload, compared as the bytes of the
// record-hash directory followed by the big-endian payload hash.
std::array<char, SINGLE_PAYLOAD_HASH_SIZE> HashBytes(uint32_t payload_hash) {
  // Writes the payload hash as 4 bytes with store_32. Keys built from these bytes compare the same
  // way as the uint32 values.
  std::array<char, SINGLE_PAYLOAD_HASH_SIZE> bytes;
  store_32(reinterpret_cast<uint8_t*>(bytes.data()), payload_hash);
  return bytes;
}

// Packs the first 8 bytes of the key (directory bytes, then hash bytes, then zeros) big-endian, so
// comparing the integers compares key prefixes byte by byte. For dir "ab" and hash 0x01020304 the
// bytes are 61 62 01 02 03 04 00 00. in_hash wraps while k is still inside dir, but it is not read
// there.
uint64_t KeyHead(std::string_view dir, uint32_t payload_hash) {
  const std::array<char, SINGLE_PAYLOAD_HASH_SIZE> bytes = HashBytes(payload_hash);
  uint64_t head = 0;
  for (size_t k = 0; k < 8; ++k) {
    const size_t in_hash = k - dir.size();
    const char c = k < dir.size() ? dir[k] : in_hash < bytes.size() ? bytes[in_hash] : '\0';
    head = head << 8 | uint8_t(c);
  }
  return head;
}

// The bytes 8 to 23 of `dir` as two big-endian words, zero-filled.
std::array<uint64_t, 2> DirRest(std::string_view dir) {
  // Only directories held inline use this. It caches the bytes that KeyHead leaves out, so
  // equal-size comparisons never read the string.
  std::array<uint8_t, 16> bytes{};
  if (dir.size() > 8) {
    std::memcpy(bytes.data(), dir.data() + 8, std::min<size_t>(dir.size() - 8, bytes.size()));
  }
  return {LoadBigEndian64(bytes.data()), LoadBigEndian64(bytes.data() + 8)};
}

// Directories of different lengths are compared over the concatenated directory and hash bytes,
// and a key that is a prefix of the other sorts first. For "ab" and "abc", the first hash byte of
// the "ab" key is compared against 'c'.
int CompareKeys(std::string_view dir_a, uint32_t hash_a, std::string_view dir_b, uint32_t hash_b) {
  // Directories of one length (the usual case) order the keys by themselves.
  if (dir_a.size() == dir_b.size()) {
    if (const int by_dir = dir_a.compare(dir_b); by_dir != 0) return by_dir;
    return hash_a < hash_b ? -1 : hash_a > hash_b ? 1 : 0;
  }
  const std::array<char, SINGLE_PAYLOAD_HASH_SIZE> bytes_a = HashBytes(hash_a);
  const std::array<char, SINGLE_PAYLOAD_HASH_SIZE> bytes_b = HashBytes(hash_b);
  const auto at = [](std::string_view dir, const auto& bytes, size_t k) {
    return uint8_t(k < dir.size() ? dir[k] : bytes[k - dir.size()]);
  };
  const size_t size_a = dir_a.size() + SINGLE_PAYLOAD_HASH_SIZE;
  const size_t size_b = dir_b.size() + SINGLE_PAYLOAD_HASH_SIZE;
  for (size_t k = 0; k < std::min(size_a, size_b); ++k) {
    const uint8_t a = at(dir_a, bytes_a, k), b = at(dir_b, bytes_b, k);
    if (a != b) return a < b ? -1 : 1;
  }
  return size_a < size_b ? -1 : size_a > size_b ? 1 : 0;
}

}  // namespace

// The 4 payload-hash bytes are read back as a uint32. The record hash is decoded from the
// directory in the part version's alphabet with no padding. On failure the record hash stays zero
// and decoded is false. hash_dir is kept as a view into the record's name.
void SingleAttributeParts::Add(const CloudList::TransportRecord& record, std::string_view hash_dir,
                               const PayloadPartView& part) {
  uint32_t payload_hash = 0;
  get_32(reinterpret_cast<const uint8_t*>(part.payload_hash.data()), payload_hash);
  const bool inline_dir = hash_dir.size() <= INLINE_DIR_SIZE;
  const uint64_t listing_sec = uint64_t(ListingSeconds(record));
  std::array<uint8_t, RECORD_HASH_BYTES> hash{};
  const bool decoded =
      Decode(hash_dir, hash.data(), 0, hash.size(), AlphabetOf(part.version)) != size_t(-1);
  // The listing time is clamped to UINT32_MAX. The chunk is recorded as an offset and size into
  // chunks_, which is appended right after this.
  parts_.push_back(Part{KeyHead(hash_dir, payload_hash),
                        inline_dir ? DirRest(hash_dir) : std::array<uint64_t, 2>{}, hash_dir,
                        Hash128(LoadBigEndian64(hash.data()), LoadBigEndian64(hash.data() + 8)),
                        &record, chunks_.size(), payload_hash, part.part_idx, part.timestamp_sec,
                        uint32_t(std::min<uint64_t>(listing_sec, UINT32_MAX)),
                        uint16_t(part.part_content.size()), part.version,
                        inline_dir ? uint8_t(hash_dir.size()) : DIR_NOT_INLINE, decoded});
  chunks_ += part.part_content;
}

// key_head settles most comparisons. Two inline directories of the same size are finished by
// comparing dir_rest and then the payload hash; any other pair falls back to the byte-wise
// comparison.
int SingleAttributeParts::CompareKeys(const Part& a, const Part& b) {
  if (a.key_head != b.key_head) return a.key_head < b.key_head ? -1 : 1;
  // Held directories of one size order the keys by themselves.
  if (a.inline_dir_size == b.inline_dir_size && a.inline_dir_size != DIR_NOT_INLINE) {
    if (a.dir_rest != b.dir_rest) return a.dir_rest < b.dir_rest ? -1 : 1;
    return a.payload_hash < b.payload_hash ? -1 : a.payload_hash > b.payload_hash ? 1 : 0;
  }
  return AttributeCodec::CompareKeys(a.hash_dir, a.payload_hash, b.hash_dir, b.payload_hash);
}

namespace {

// Stable, like std::stable_sort, but without its buffer for the handful of
// parts a payload has.
template <typename Iterator, typename Less>
void StableSortSmall(Iterator first, Iterator last, Less less) {
  // Ranges of 16 or fewer use insertion sort. It is stable because an element stops moving at the
  // first one that is not greater than it.
  constexpr ptrdiff_t SMALL = 16;
  if (last - first > SMALL) {
    std::stable_sort(first, last, less);
    return;
  }
  for (Iterator next = first; next != last; ++next) {
    auto held = std::move(*next);
    Iterator at = next;
    for (; at != first && less(held, *std::prev(at)); --at) *at = std::move(*std::prev(at));
    *at = std::move(held);
  }
}

// How many parts ahead a part's chunk is fetched.
constexpr ptrdiff_t CHUNK_PREFETCH_DISTANCE = 16;
// How many steps ahead along a cycle of the sorting permutation the part to
// be moved is fetched.
constexpr size_t CYCLE_PREFETCH_DISTANCE = 16;

// Prefetches the cache lines of the first and last byte, which covers an object spanning at most
// two lines. size must be at least 1.
void PrefetchBytes(const void* first, size_t size) {
  __builtin_prefetch(first);
  __builtin_prefetch(static_cast<const char*>(first) + size - 1);
}

}  // namespace

// Stable. One counting pass on the key's leading bits places each part
// once, where a merge sort of a million items moves each twenty times; the
// buckets are then small enough to sort in cache. Only places are sorted:
// moving the parts themselves would copy them all into a second array.
std::vector<SingleAttributeParts::KeyedPart> SingleAttributeParts::KeyOrder() const {
  // Returns (key_head, index) pairs in key order. There are 4096 buckets, one for each value of
  // the top 12 bits of key_head. A key starting "ab" (0x6162…) goes to bucket 0x616, 1558. Parts
  // are counted per bucket, the counts are turned into start offsets by a prefix sum, and the
  // parts are placed in listing order before each bucket is sorted stably. Indexes are stored as
  // uint32_t, so there must be fewer than 2^32 parts.
  std::vector<KeyedPart> order(parts_.size());
  const auto by_key = [](const Part& a, const Part& b) { return CompareKeys(a, b) < 0; };
  // A listing sorted by key usually gives the parts in order already.
  if (std::is_sorted(parts_.begin(), parts_.end(), by_key)) {
    for (size_t k = 0; k < parts_.size(); ++k) order[k] = {parts_[k].key_head, uint32_t(k)};
    return order;
  }
  constexpr unsigned BITS = 12;
  const auto bucket = [](const Part& part) { return part.key_head >> (64 - BITS); };
  std::vector<size_t> starts((size_t{1} << BITS) + 1, 0);
  for (const Part& part : parts_) ++starts[bucket(part) + 1];
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  std::vector<size_t> next(starts.begin(), starts.end() - 1);
  for (size_t k = 0; k < parts_.size(); ++k) {
    order[next[bucket(parts_[k])]++] = {parts_[k].key_head, uint32_t(k)};
  }
  const auto less = [this](const KeyedPart& a, const KeyedPart& b) {
    if (a.key_head != b.key_head) return a.key_head < b.key_head;
    return CompareKeys(parts_[a.index], parts_[b.index]) < 0;
  };
  for (size_t b = 0; b + 1 < starts.size(); ++b) {
    StableSortSmall(order.begin() + starts[b], order.begin() + starts[b + 1], less);
  }
  return order;
}

// Moves the parts into key order in place, following each cycle of the
// permutation once: every part moves once and no second array is needed.
void SingleAttributeParts::SortByKey() {
  // source[k] is the old position of the part that belongs at place k. order is freed before any
  // part moves.
  std::vector<uint32_t> source(parts_.size());  // the part that goes to each place
  {
    const std::vector<KeyedPart> order = KeyOrder();
    for (size_t k = 0; k < order.size(); ++k) source[k] = order[k].index;
  }
  // Following a cycle for source [2, 0, 1]: p0 is held, p2 moves to 0, p1 moves to 2, and the held
  // p0 goes to 1, giving [p2, p0, p1]. Each finished place is marked with source[at] = at so later
  // starts skip it.
  for (size_t start = 0; start < source.size(); ++start) {
    if (source[start] == start) continue;
    // The parts of a cycle lie anywhere: fetch them ahead along the cycle.
    size_t ahead = start;
    // Walks up to 16 steps ahead, stopping early when a short cycle comes back to start.
    for (size_t k = 0; k < CYCLE_PREFETCH_DISTANCE && (k == 0 || ahead != start); ++k) {
      ahead = source[ahead];
      PrefetchBytes(&parts_[ahead], sizeof(Part));
    }
    Part held = parts_[start];
    size_t at = start;
    for (;;) {
      const size_t from = source[at];
      source[at] = uint32_t(at);
      if (from == start) break;
      parts_[at] = parts_[from];
      at = from;
      if (ahead != start) {
        ahead = source[ahead];
        PrefetchBytes(&parts_[ahead], sizeof(Part));
      }
    }
    parts_[at] = held;
  }
}

// Sorting makes each run of equal keys, one hash directory and one payload hash, a single payload.
// The same Payload object is reused for every run, and its views point into chunks_. visit must
// copy what it keeps before the next run overwrites it.
void SingleAttributeParts::ForEachPayload(bool removal, TraceErrors* trace_errors,
                                          const std::function<void(const Payload&)>& visit) {
  // Stable: the parts of one payload stay in listing order.
  SortByKey();
  Payload payload;
  std::vector<GatheredPart> by_index;
  for (auto first = parts_.begin(); first != parts_.end();) {
    const auto last = std::find_if(first, parts_.end(),
                                   [&first](const Part& p) { return CompareKeys(p, *first) != 0; });
    payload.hash_dir = first->hash_dir;
    payload.hash_alphabet = AlphabetOf(first->version);
    payload.record_hash_decoded = first->record_hash_decoded;
    payload.record_hash = first->record_hash;
    const std::array<char, SINGLE_PAYLOAD_HASH_SIZE> hash = HashBytes(first->payload_hash);
    payload.payload_hash.assign(hash.data(), hash.size());
    payload.records.clear();
    by_index.clear();
    // The stamp is the smallest of the first part's own stamp and every part's listing time.
    uint32_t timestamp_sec = first->part_timestamp_sec;
    for (auto part = first; part != last; ++part) {
      // Chunks lie in listing order, parts come in key order: fetch ahead.
      if (parts_.end() - part > CHUNK_PREFETCH_DISTANCE) {
        __builtin_prefetch(chunks_.data() + part[CHUNK_PREFETCH_DISTANCE].chunk_offset);
      }
      timestamp_sec = std::min(timestamp_sec, part->listing_sec);
      payload.records.push_back(part->record);
      by_index.emplace_back(part->part_idx,
                            std::string_view(chunks_).substr(part->chunk_offset, part->chunk_size));
    }
    payload.timestamp_sec = time_t(timestamp_sec);
    // Stable, so the last listed part of an index comes last among its own.
    StableSortSmall(by_index.begin(), by_index.end(),
                    [](const GatheredPart& a, const GatheredPart& b) { return a.first < b.first; });
    payload.parts.clear();
    for (size_t k = 0; k < by_index.size(); ++k) {
      // Keeps only the last entry of each run of equal indexes. Indexes 0, 0, 1 keep the second 0
      // and the 1.
      if (k + 1 == by_index.size() || by_index[k + 1].first != by_index[k].first) {
        payload.parts.push_back(by_index[k]);
      }
    }
    payload.joined = JoinConsecutive(payload.parts, payload.parts.size(), payload.payload);
    if (!payload.joined) {
      ReportJoinFailure(
          SINGLE_JOIN_FAILURE, payload.parts.size(), payload.records,
          [](const CloudList::TransportRecord* r) -> const CloudUri& { return r->Uri(); }, removal,
          trace_errors);
    }
    visit(payload);
    first = last;
  }
}

// ---- The walk ----

void GatherSidefileParts(const CloudList::TransportRecordList& stat_records,
                         GatheredSidefiles& gathered, bool gather_merges, bool removal,
                         TraceErrors* trace_errors, const SidefileFolders& folders) {
  // The reserve covers the worst case in which every record is a single-attribute part.
  const char* suffix = RemovalSuffix(removal);
  // Address space only: pages no part reaches are never touched.
  gathered.singles.Reserve(stat_records.size());
  for (const CloudList::TransportRecordPtr& record : stat_records) {
    // With an empty subfolder this accepts any name under the sidefile folder; every other record
    // is skipped.
    const std::optional<std::string_view> found = NameInFolder(record->Uri(), folders.name, "");
    if (!found) continue;
    const std::string_view name = *found;
    const SidefileKind kind = ClassifySidefile(name, folders);
    if (kind == SidefileKind::SKIPPED) continue;
    // Consolidation records are collected even when merges are not gathered. Legacy folders keep
    // only the URI, while other folders decode the name after its first two characters.
    if (kind == SidefileKind::DIRECTORY_CONSOLIDATION) {
      gathered.consolidation_records.push_back(record);
      if (!gather_merges) continue;
      if (!folders.IsQb()) {
        gathered.legacy_merges.push_back(record->Uri());
        continue;
      }
      PayloadPart part = ConsolidatedPayloadPartFromFilename(name.substr(2));
      if (part.part_idx != UNREADABLE_PART) gathered.merges.Add(std::move(part), *record);
      continue;
    }
    const size_t hash_end = AttributeHashEnd(name);
    // A name with no part-name boundary is dropped without a trace error.
    if (hash_end == std::string_view::npos) continue;
    const std::string_view part_name = name.substr(hash_end + 1);
    if (kind == SidefileKind::PARTIAL) {
      PayloadPart part = ConsolidatedPayloadPartFromFilename(part_name);
      if (part.part_idx == UNREADABLE_PART) {
        if (trace_errors != nullptr) {
          trace_errors->emplace_back(std::string(part_name),
                                     "Failed to parse partial consolidation file");
        }
        Logging::Print(Logging::DEBUG,
                       "Failed to understand existing partial consolidation file in "
                       "ComputePayloadFromRecords. Corresponding record is {} {}",
                       record->Uri(), suffix);
        continue;
      }
      gathered.partials.Add(std::move(part), *record);
      continue;
    }
    const PayloadPartView part(part_name);
    if (part.part_idx == UNREADABLE_PART) {
      if (trace_errors != nullptr) {
        trace_errors->emplace_back(std::string(part_name), "Failed to parse single file");
      }
      Logging::Print(Logging::DEBUG,
                     "Failed to understand existing single attr file in ComputePayloadFromRecords. "
                     "Corresponding record is {} {}",
                     record->Uri(), suffix);
      continue;
    }
    if (kind == SidefileKind::ACL) {
      // ACLs are keyed only by the 4-byte payload hash. A later part with the same index replaces
      // the chunk, while every filename is kept.
      AclPayloadInfo& acl = gathered.acls[std::string(part.payload_hash)];
      acl.payload_parts[part.part_idx] = part.part_content;
      acl.filenames.push_back(record->Uri());
    } else {
      // The part of the name before the boundary is the record-hash directory.
      gathered.singles.Add(*record, name.substr(0, hash_end), part);
    }
  }
}

void CollectMergedFiles(const GatheredSidefiles& gathered, std::set<CloudUri>& merged_files) {
  // Legacy merges count as merged without being read. Other merges count only when they join,
  // validate and decode.
  merged_files.insert(gathered.legacy_merges.begin(), gathered.legacy_merges.end());
  for (auto& [key, merge] : gathered.merges.Assemble()) {
    if (!merge.info.JoinAndValidatePayloadParts()) continue;
    if (DecodeConsolidatedPayload(merge.info.payload, DIRECTORY)->consolidation_status ==
        ConsolidatedAttributes::FAILURE) {
      continue;
    }
    merged_files.insert(merge.info.filenames.begin(), merge.info.filenames.end());
  }
}

void ComputePayloadFromRecords(const CloudList::TransportRecordList& stat_records,
                               std::map<std::string, PayloadInfo>& attribute_payloads,
                               std::map<std::string, AclPayloadInfo>& acl_attribute_payloads,
                               std::map<std::string, PayloadInfo>& consolidated_attribute_payloads,
                               std::set<CloudUri>* to_delete, std::set<CloudUri>* merged_files,
                               TraceErrors* trace_errors, const SidefileFolders& folders) {
  // Failures are only reported as removals; the callers decide what goes.
  const bool removal = !folders.IsQb() && to_delete != nullptr;
  GatheredSidefiles gathered;
  GatherSidefileParts(stat_records, gathered, merged_files != nullptr, removal, trace_errors,
                      folders);

  // Merges are gathered only when merged_files is given, so both steps depend on the same pointer.
  if (merged_files != nullptr) CollectMergedFiles(gathered, *merged_files);

  gathered.singles.ForEachPayload(
      removal, trace_errors, [&attribute_payloads](const SingleAttributeParts::Payload& single) {
        // An entry already in the map keeps its earlier parts and filenames. Its stamp, payload
        // and failure flag are replaced.
        PayloadInfo& info = attribute_payloads[single.Key()];
        info.timestamp_sec = single.timestamp_sec;
        for (const auto& [index, chunk] : single.parts) info.payload_parts[index] = chunk;
        for (const CloudList::TransportRecord* record : single.records) {
          info.filenames.push_back(record->Uri());
        }
        info.payload = single.payload;
        info.failed_to_join = !single.joined;
      });

  JoinAclPayloads(gathered.acls, removal, trace_errors);
  // Each ACL entry replaces the whole entry under its key.
  for (auto& [key, acl] : gathered.acls) acl_attribute_payloads[key] = std::move(acl);
  // Keys of partials may carry a "#n" suffix when several payloads share one hash.
  for (auto& [key, partial] : JoinPartialPayloads(gathered.partials, removal, trace_errors)) {
    consolidated_attribute_payloads[key] = std::move(partial);
  }
}

void JoinAclPayloads(std::map<std::string, AclPayloadInfo>& acls, bool removal,
                     TraceErrors* trace_errors) {
  // Every entry stays in the map whether or not its join succeeds. Failures are only reported.
  for (auto& [key, acl] : acls) {
    if (!acl.JoinAndValidatePayloadParts()) {
      ReportPayloadJoinFailure(ACL_JOIN_FAILURE, acl, removal, trace_errors);
    }
  }
}

namespace {

std::map<std::string, PayloadInfo> JoinEachPartial(const ConsolidatedPartGatherer& partials,
                                                   bool removal, TraceErrors* trace_errors,
                                                   bool joined_bytes_only) {
  std::map<std::string, PayloadInfo> joined;
  // Asking for bytes only keeps the first filename and drops the parts once they are joined, so
  // less is held per payload.
  const auto filenames = joined_bytes_only ? ConsolidatedPartGatherer::FIRST_FILENAME
                                           : ConsolidatedPartGatherer::ALL_FILENAMES;
  partials.ForEachPayload(
      filenames, [&](const std::string& key, ConsolidatedPartGatherer::Payload& partial) {
        PayloadInfo& info = partial.info;
        // The count of parts is reported, so the parts go only after the join.
        if (!info.JoinAndValidatePayloadParts()) {
          ReportPayloadJoinFailure(CONSOLIDATION_JOIN_FAILURE, info, removal, trace_errors);
        }
        // The parts are cleared only after the join and the failure report, since both read them.
        if (joined_bytes_only) info.payload_parts.clear();
        joined.emplace(key, std::move(info));
      });
  return joined;
}

}  // namespace

std::map<std::string, PayloadInfo> JoinPartialPayloads(const ConsolidatedPartGatherer& partials,
                                                       bool removal, TraceErrors* trace_errors) {
  // Keeps every filename and every part, and reports failures according to removal.
  return JoinEachPartial(partials, removal, trace_errors, false);
}

// No removal is reported and no trace error is collected.
std::map<std::string, PayloadInfo> JoinPartialPayloadBytes(
    const ConsolidatedPartGatherer& partials) {
  // Without removal a failure names no part: the first filename is enough.
  return JoinEachPartial(partials, false, nullptr, true);
}

}  // namespace AttributeCodec
