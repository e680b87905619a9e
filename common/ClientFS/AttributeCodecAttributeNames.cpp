/*
 * Turns a file's attributes, and other payloads such as ACL texts, into sidefile names, and reads
 * attributes back from a payload. AttributeToMaskedBuffer packs only the fields that are set,
 * behind a one-byte mask, and StatsFromMaskedBuffer reads them back in that same order.
 * SplitPayload cuts a payload into parts. Each part starts with a 4-byte payload hash and a 16-bit
 * part index, and the first part also carries a 32-bit time stamp. Each part is encoded into one
 * name that begins with a version digit and a padding digit. PartCapacities decides how many bytes
 * each part carries so that its name fits the room left under the key limit after the prefix.
 */
#include "ClientFS/AttributeCodecAttributeNames.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecHashes.h"

namespace AttributeCodec {
namespace {

// Marks mode, user or group as not set; such a field is left out of the buffer and its mask bit
// stays clear.
constexpr uint32_t ABSENT_ID = 0xFFFFFFFF;
constexpr size_t HASH_BYTES = 4;
constexpr size_t PART_HEADER = HASH_BYTES + 2;  // payload hash, part index
constexpr size_t FIRST_PART_EXTRA = 4;          // time stamp
constexpr size_t FIRST_PART_REDUCTION = 5;
// Less room than this gives up at once; it also keeps the subtractions of 3 and 4 in PartCapacity
// and PartCapacities::Of from wrapping below zero.
constexpr size_t MIN_AVAILABLE = 15;
constexpr size_t MAX_PARTS = 65536;  // part indexes are 16 bits
// Beyond this a key's room no longer limits a part; keeps the capacity
// arithmetic far from overflow for absurd limits.
constexpr size_t MAX_USEFUL_ROOM = size_t(1) << 32;

// Only a time after the epoch counts as set, so a zero or negative time leaves both the time and
// its mask bit out.
bool TimeIsSet(const timespec& t) {
  return t.tv_sec > 0 || (t.tv_sec == 0 && t.tv_nsec > 0);
}

// Eight bytes, seconds then nanoseconds, each cut to 32 bits; false as soon as either word does
// not fit within max_len.
bool StoreTime(const timespec& t, uint8_t* buffer, size_t max_len, size_t& offset) {
  return store_32(buffer, offset, uint32_t(t.tv_sec), max_len) &&
         store_32(buffer, offset, uint32_t(t.tv_nsec), max_len);
}

// All eight bytes are checked before any is read, so a short buffer leaves both offset and t
// untouched.
bool GetTime(const uint8_t* buffer, size_t& offset, size_t len, timespec& t) {
  if (!FitsAt(offset, 8, len)) return false;
  uint32_t sec, nsec;
  get_32(buffer + offset, sec);
  get_32(buffer + offset + 4, nsec);
  offset += 8;
  t.tv_sec = sec;
  t.tv_nsec = nsec;
  return true;
}

// Reads back the four bytes of Hash32 that AttributeToMaskedBuffer stored, so the result holds
// that digest rather than the hash text the attributes started with.
bool GetHash(const uint8_t* buffer, size_t& offset, size_t len, std::string& hash) {
  if (!FitsAt(offset, HASH_BYTES, len)) return false;
  hash.assign(reinterpret_cast<const char*>(buffer + offset), HASH_BYTES);
  offset += HASH_BYTES;
  return true;
}

// Milliseconds since the epoch, used as the salt for attribute parts.
int64_t SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Payload bytes that one part can carry before its own reductions.
size_t PartCapacity(size_t available, Alphabet alphabet, size_t split_at) {
  available = std::min(available, MAX_USEFUL_ROOM);
  // Base91 takes a flat fraction of the room after the hash bytes, e.g. room 100 gives (91 * 96)
  // >> 7 = 68; Base32 asks Base32Capacity for an exact figure and drops the part header, giving 0
  // rather than wrapping.
  if (alphabet != Base32) return (91 * (available - HASH_BYTES)) >> 7;
  const size_t capacity = Base32Capacity(available - 3, split_at);
  return capacity > PART_HEADER ? capacity - PART_HEADER : 0;
}

// The payload bytes of each part in turn. A Base32 capacity is exact: every
// part carries it but the first, which gives up room to its time stamp. A
// Base91 capacity is one running value, cut once for the first part's time
// stamp and by one byte in 256 at every part, so that no later part carries
// more than the first. Either way no part's name outgrows the room.
class PartCapacities {
 public:
  // None when the first part cannot carry a payload byte.
  static std::optional<PartCapacities> Of(size_t available, Alphabet alphabet, size_t split_at) {
    const size_t capacity = PartCapacity(available, alphabet, split_at);
    if (alphabet == Base32 && capacity <= FIRST_PART_REDUCTION) return std::nullopt;
    // Example, Base91 with capacity 1000: first is 995, then 995 - (995 >> 8) = 992;
    // PayloadBytesFitting may lower it further to what really encodes within the room.
    size_t first = capacity > FIRST_PART_REDUCTION ? capacity - FIRST_PART_REDUCTION : 0;
    const bool running = alphabet != Base32;
    if (running) first -= first >> 8;
    // The version and padding characters come before the text.
    const size_t text_room = available - 3;
    const std::optional<size_t> first_fitting = PayloadBytesFitting(
        PART_HEADER + FIRST_PART_EXTRA, first, text_room, split_at, alphabet);
    const std::optional<size_t> later_fitting =
        PayloadBytesFitting(PART_HEADER, capacity, text_room, split_at, alphabet);
    // A first part that holds no payload byte could never make progress, so it counts as no room.
    if (!first_fitting || *first_fitting == 0 || !later_fitting) return std::nullopt;
    return PartCapacities(*first_fitting, *later_fitting, running);
  }

  // The first call returns the first part's figure unchanged. After it, the running value loses
  // 1/256 on each call, e.g. 992, 989, 986. It stops shrinking below 256, so it never reaches zero
  // from a positive start.
  size_t Next() {
    if (first_) {
      first_ = false;
    } else if (running_) {
      current_ -= current_ >> 8;
    } else {
      current_ = later_;
    }
    return current_;
  }
  // What no part carries more of.
  size_t Largest() const { return running_ ? current_ : std::max(current_, later_); }

 private:
  PartCapacities(size_t first, size_t later, bool running)
      : current_(first), later_(later), running_(running) {}

  size_t current_;
  size_t later_;
  bool running_;
  bool first_ = true;
};

// How many parts a payload takes, counting no further than past MAX_PARTS.
size_t PartCount(PartCapacities capacities, size_t payload_size) {
  // The capacities arrive by value, so the caller's copy still starts at the first part. Counting
  // stops at MAX_PARTS + 1, which is enough to reject an oversized payload without walking it all.
  size_t parts = 0;
  for (size_t left = payload_size; left > 0 && parts <= MAX_PARTS; ++parts) {
    left -= std::min(left, capacities.Next());
  }
  return parts;
}

// Gives back no names, with `no_room` set.
std::vector<std::string> NoRoom(bool& no_room) {
  no_room = true;
  return {};
}

}  // namespace

// Field order here is the wire order and must match StatsFromMaskedBuffer. The mask fits in 8
// bits, which leaves the int32 return free to use -1 for a field that does not fit within max_len.
int32_t AttributeToMaskedBuffer(const CommonCacheMetadataMap_Attributes& attr, uint8_t* buffer,
                                size_t max_len, size_t& offset) {
  const SpDir_AttrFields& stat = attr.attribs;
  uint8_t mask = 0;
  if (stat.st_mode != ABSENT_ID) {
    // Only the twelve permission bits travel.
    if (!store_24(buffer, offset, stat.st_mode & 0x0FFF, max_len)) return -1;
    mask |= MODE_BIT;
  }
  if (stat.st_uid != ABSENT_ID) {
    if (!store_32(buffer, offset, stat.st_uid, max_len)) return -1;
    mask |= USER_BIT;
  }
  if (stat.st_gid != ABSENT_ID) {
    if (!store_32(buffer, offset, stat.st_gid, max_len)) return -1;
    mask |= GROUP_BIT;
  }
  if (TimeIsSet(stat.st_mtim)) {
    if (!StoreTime(stat.st_mtim, buffer, max_len, offset)) return -1;
    mask |= MTIME_BIT;
  }
  if (TimeIsSet(stat.st_ctim)) {
    if (!StoreTime(stat.st_ctim, buffer, max_len, offset)) return -1;
    mask |= CTIME_BIT;
  }
  if (!attr.acl_hash.empty()) {
    if (!store_32(buffer, offset, Hash32(attr.acl_hash).val, max_len)) return -1;
    mask |= FILE_ACL_BIT;
  }
  if (!attr.default_acl_hash.empty()) {
    if (!store_32(buffer, offset, Hash32(attr.default_acl_hash).val, max_len)) return -1;
    mask |= DEFAULT_ACL_BIT;
  }
  if (attr.location_id != 0) {
    if (!store_16<2>(buffer, offset, attr.location_id, max_len)) return -1;
    mask |= LOCATION_BIT;
  }
  return mask;
}

// A field is read for each set bit, in the order they were written. A short read fails, with the
// fields before it already set in result.
bool StatsFromMaskedBuffer(uint8_t mask, const uint8_t* buffer, size_t len,
                           CommonCacheMetadataMap_Attributes& result) {
  SpDir_AttrFields& stat = result.attribs;
  result.mask = mask;
  size_t offset = 0;
  if (mask & MODE_BIT) {
    uint32_t mode;
    if (!get_24(buffer, mode, offset, len)) return false;
    stat.st_mode = mode;
  }
  if ((mask & USER_BIT) && !get_32(buffer, stat.st_uid, offset, len)) return false;
  if ((mask & GROUP_BIT) && !get_32(buffer, stat.st_gid, offset, len)) return false;
  if ((mask & MTIME_BIT) && !GetTime(buffer, offset, len, stat.st_mtim)) return false;
  if ((mask & CTIME_BIT) && !GetTime(buffer, offset, len, stat.st_ctim)) return false;
  if ((mask & FILE_ACL_BIT) && !GetHash(buffer, offset, len, result.acl_hash)) return false;
  if ((mask & DEFAULT_ACL_BIT) && !GetHash(buffer, offset, len, result.default_acl_hash)) {
    return false;
  }
  if ((mask & LOCATION_BIT) && !get_16<2>(buffer, result.location_id, offset, len)) return false;
  result.persisted = CommonCacheMetadataMap_Attributes::LOADED;
  return true;
}

// The first byte is the mask; an empty payload has none and fails.
bool StatsFromPayload(const std::string& payload, CommonCacheMetadataMap_Attributes& result) {
  if (payload.empty()) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
  return StatsFromMaskedBuffer(bytes[0], bytes + 1, payload.size() - 1, result);
}

namespace detail {

std::vector<std::string> SplitPayloadSalted(const uint8_t* payload, size_t payload_size,
                                            size_t prefix_len, bool& no_room, uint8_t version,
                                            size_t split_at, size_t limit,
                                            std::optional<int64_t> salt_ms,
                                            std::string payload_hash, long timestamp_sec) {
  const Alphabet alphabet = AlphabetOf(version);

  // A zero prefix, or a limit below the prefix, means no room. `available` counts the characters
  // left under the limit, plus one.
  if (prefix_len == 0 || limit < prefix_len) return NoRoom(no_room);
  no_room = false;
  const size_t available = limit - prefix_len + 1;
  if (available < MIN_AVAILABLE) return NoRoom(no_room);
  // An empty payload needs no names and is not a lack of room, so no_room stays false.
  if (payload_size == 0) return {};

  std::optional<PartCapacities> capacities = PartCapacities::Of(available, alphabet, split_at);
  if (!capacities || PartCount(*capacities, payload_size) > MAX_PARTS) return NoRoom(no_room);

  uint8_t hash[HASH_BYTES] = {};
  // Without a given hash, the parts' shared hash is a Blake3 digest of the payload mixed with the
  // salt bytes, so equal payloads salted at different times get different names. With one, it is
  // Hash32 of that text.
  if (payload_hash.empty()) {
    // The salt is the time in milliseconds, least significant byte first.
    uint8_t salt[8];
    for (size_t i = 0; i < sizeof salt; ++i) {
      salt[i] = uint8_t(uint64_t(salt_ms.value_or(0)) >> (8 * i));
    }
    Blake3Hasher::HashInto(payload, payload_size, salt, salt_ms ? sizeof salt : 0, hash,
                           sizeof hash);
  } else {
    store_32(hash, Hash32(payload_hash).val);
  }

  // Attribute payloads fit the fixed buffer; only large ACL texts need the heap.
  uint8_t fixed[PART_HEADER + FIRST_PART_EXTRA + MAX_ATTRIBUTE_PAYLOAD];
  std::vector<uint8_t> large;
  uint8_t* part = fixed;
  // The buffer must hold the header, the time stamp and the largest chunk that any part carries.
  const size_t largest_part =
      PART_HEADER + FIRST_PART_EXTRA + std::min(payload_size, capacities->Largest());
  if (largest_part > sizeof fixed) {
    large.resize(largest_part);
    part = large.data();
  }

  std::vector<std::string> names;
  size_t consumed = 0;
  // PartCount capped the parts at MAX_PARTS, so the 16-bit index never wraps.
  for (uint16_t index = 0; consumed < payload_size; ++index) {
    const bool first = index == 0;
    std::memcpy(part, hash, HASH_BYTES);
    store_16(part + HASH_BYTES, index);
    size_t offset = PART_HEADER;
    if (first) {
      // A zero stamp means now; either way only its low 32 bits are kept.
      const long stamp = timestamp_sec != 0 ? timestamp_sec : long(Now().tv_sec);
      store_32(part + offset, uint32_t(stamp));
      offset += FIRST_PART_EXTRA;
    }
    // Next must be called once per part, in order, because the running Base91 figure depends on
    // how many parts came before.
    const size_t chunk = std::min(payload_size - consumed, capacities->Next());
    std::memcpy(part + offset, payload + consumed, chunk);
    consumed += chunk;

    int padding = 0;
    const std::string text = Encode(part, offset + chunk, padding, split_at, alphabet);
    std::string name;
    name.reserve(2 + text.size());
    // Example: version 3 with padding 1 gives a name starting "31", followed by the encoded part.
    name.push_back(char('0' + version));
    name.push_back(char('0' + padding));
    name += text;
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> StatsToFilenamesSalted(
    const CommonCacheMetadataMap_Attributes& attr, size_t prefix_size, size_t split_at,
    size_t max_len, bool deleted, Alphabet alphabet, int64_t salt_ms) {
  // The record must fit within the key limit as well as the largest payload.
  uint8_t payload[MAX_ATTRIBUTE_PAYLOAD] = {};
  // Byte 0 is kept for the mask. A deleted record leaves it 0 and so carries only that one byte.
  size_t offset = 1;
  if (!deleted) {
    const int32_t mask =
        AttributeToMaskedBuffer(attr, payload, std::min(max_len, sizeof payload), offset);
    if (mask < 0) return {};
    payload[0] = uint8_t(mask);
  }

  int padding = 0;
  // Every part of the record goes under a directory made from the record hash, and its length is
  // added to the prefix so that the key limit still holds.
  const std::string hash_directory =
      Encode(reinterpret_cast<const uint8_t*>(attr.record_hash.data()), attr.record_hash.size(),
             padding, split_at, alphabet) +
      "/";
  // The hash directory stands between the folder and every part.
  const size_t prefix_len = prefix_size + hash_directory.size();
  bool no_room = false;
  // The record's nanosecond time stamp becomes whole seconds; a stamp of 0 lets the first part
  // take the current time instead.
  const std::vector<std::string> parts = SplitPayloadSalted(
      payload, offset, prefix_len, no_room, VersionFor(alphabet, FORMAT_VERSION_ATTR), split_at,
      max_len, salt_ms, std::string(), long(uint64_t(attr.timestamp_nsec) / 1000000000u));

  std::vector<std::pair<std::string, std::string>> names;
  names.reserve(parts.size());
  for (const std::string& part : parts) names.emplace_back(hash_directory, part);
  return names;
}

}  // namespace detail

std::vector<std::string> SplitPayload(const uint8_t* payload, size_t payload_size,
                                      size_t prefix_len, bool& no_room, uint8_t version,
                                      size_t split_at, size_t limit, bool salt,
                                      std::string payload_hash, long timestamp_sec) {
  std::optional<int64_t> salt_ms;
  // A given payload hash already fixes the parts' hash, so the clock is read only when an unhashed
  // payload is salted.
  if (salt && payload_hash.empty()) salt_ms = SystemClockMs();
  return detail::SplitPayloadSalted(payload, payload_size, prefix_len, no_room, version, split_at,
                                    limit, salt_ms, std::move(payload_hash), timestamp_sec);
}

std::vector<std::pair<std::string, std::string>> StatsToFilenames(
    const CommonCacheMetadataMap_Attributes& attr, size_t prefix_size, size_t split_at,
    size_t max_len, bool deleted, Alphabet alphabet) {
  return detail::StatsToFilenamesSalted(attr, prefix_size, split_at, max_len, deleted, alphabet,
                                        SystemClockMs());
}

std::vector<std::string> ACLToFilenames(const std::string& acl, size_t prefix_size,
                                        const std::string& hash, size_t split_at, size_t max_len,
                                        Alphabet alphabet) {
  bool no_room = false;
  // ACL parts are unsalted and take their hash from `hash`. An ACL that does not fit just yields
  // no names, because no_room is not passed on.
  return SplitPayload(reinterpret_cast<const uint8_t*>(acl.data()), acl.size(), prefix_size,
                      no_room, VersionFor(alphabet, FORMAT_VERSION_ACL), split_at, max_len, false,
                      hash, 0);
}

}  // namespace AttributeCodec
