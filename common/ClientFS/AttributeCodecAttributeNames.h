#pragma once

// Names of single-attribute and ACL sidefiles: the masked attribute record
// (a mask byte saying which fields follow), and the splitting of a payload
// into part names that each carry a small header and a chunk of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/CommonCacheAttributes.h"

namespace AttributeCodec {

enum MaskBits : uint8_t {
  DEFAULT_ACL_BIT = 1,
  FILE_ACL_BIT = 2,
  GROUP_BIT = 4,
  USER_BIT = 8,
  MODE_BIT = 16,
  CTIME_BIT = 32,
  MTIME_BIT = 64,
  LOCATION_BIT = 128,
};

// The fields of a masked record take at most this many bytes; with its mask
// byte, a single-attribute payload takes at most one more.
inline constexpr size_t MAX_MASKED_FIELDS = 37;
inline constexpr size_t MAX_ATTRIBUTE_PAYLOAD = 1 + MAX_MASKED_FIELDS;

inline constexpr uint8_t FORMAT_VERSION_ATTR = 0;
inline constexpr uint8_t FORMAT_VERSION_ACL = 0;
inline constexpr uint8_t FORMAT_VERSION_BASE32 = 1;

inline Alphabet AlphabetOf(uint8_t version) {
  return version >= 1 && version <= 4 ? Base32 : Base91;
}
inline uint8_t VersionFor(Alphabet alphabet, uint8_t base91_version) {
  return alphabet == Base32 ? FORMAT_VERSION_BASE32 : base91_version;
}

// Payload bytes that `chars` Base32 characters carry once `split_at` has cut
// them into components.
inline size_t Base32Capacity(size_t chars, size_t split_at) {
  size_t c = chars;
  if (split_at >= 2 && chars != 0) {
    // (chars - 1) * (split_at - 1) / split_at, without the product.
    const size_t x = chars - 1;
    c = x - (x / split_at + (x % split_at != 0));
  }
  return c / 2 * 10 / 8;
}

// Appends the present fields at `offset` and returns their mask, or -1 when a
// field does not fit in `max_len` bytes (fields written so far stay).
int32_t AttributeToMaskedBuffer(const CommonCacheMetadataMap_Attributes& attr, uint8_t* buffer,
                                size_t max_len, size_t& offset);

// Reads the fields `mask` marks; false on a short buffer, with the fields
// read before the shortage left in `result`.
bool StatsFromMaskedBuffer(uint8_t mask, const uint8_t* buffer, size_t len,
                           CommonCacheMetadataMap_Attributes& result);
bool StatsFromPayload(const std::string& payload, CommonCacheMetadataMap_Attributes& result);

// One (hash directory, part name) pair per part of the record's payload;
// empty when the record does not fit or the key leaves no room. The payload
// hash is salted with the system clock, so every call names anew.
std::vector<std::pair<std::string, std::string>> StatsToFilenames(
    const CommonCacheMetadataMap_Attributes& attr, size_t prefix_size, size_t split_at,
    size_t max_len, bool deleted, Alphabet alphabet);

// The part names of `payload`, in part order; with `no_room` set and no names
// when a key of `limit` characters, `prefix_len` of them taken, cannot hold
// the parts. An empty `payload_hash` is computed (salted with the system
// clock when `salt`); `timestamp_sec` 0 means now.
std::vector<std::string> SplitPayload(const uint8_t* payload, size_t payload_size,
                                      size_t prefix_len, bool& no_room, uint8_t version,
                                      size_t split_at, size_t limit, bool salt,
                                      std::string payload_hash, long timestamp_sec);

// The part names of an ACL text under its 4-byte ACL hash; empty both when
// there is no room and when the text is empty.
std::vector<std::string> ACLToFilenames(const std::string& acl, size_t prefix_size,
                                        const std::string& hash, size_t split_at, size_t max_len,
                                        Alphabet alphabet);

namespace detail {
// The clock-free cores of the calls above: the salt (milliseconds since the
// epoch) is given, so the names are reproducible.
std::vector<std::string> SplitPayloadSalted(const uint8_t* payload, size_t payload_size,
                                            size_t prefix_len, bool& no_room, uint8_t version,
                                            size_t split_at, size_t limit,
                                            std::optional<int64_t> salt_ms,
                                            std::string payload_hash, long timestamp_sec);
std::vector<std::pair<std::string, std::string>> StatsToFilenamesSalted(
    const CommonCacheMetadataMap_Attributes& attr, size_t prefix_size, size_t split_at,
    size_t max_len, bool deleted, Alphabet alphabet, int64_t salt_ms);
}  // namespace detail

}  // namespace AttributeCodec
