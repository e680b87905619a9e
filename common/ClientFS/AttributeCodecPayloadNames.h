#pragma once

// A consolidated payload is stored in the names of empty objects: each part
// name carries a 3-byte hash of the whole payload, its part index and a chunk
// of the payload, encoded in the folder's alphabet.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace AttributeCodec {

// The version digit of consolidated part names in the legacy folder; ".qb"
// names carry the Base32 version.
inline constexpr uint8_t FORMAT_VERSION_CONSOLIDATED = 0;
inline constexpr size_t CONSOLIDATED_PAYLOAD_HASH_SIZE = 3;
inline constexpr uint32_t UNREADABLE_PART = 0xFFFFFFFF;

// One part read back from one object name.
struct PayloadPart {
  std::string payload_hash;
  std::string part_content;
  uint32_t part_idx = UNREADABLE_PART;
  uint32_t timestamp_sec = 0;
  uint8_t version = 0;
};

// The hash of a whole payload that each of its part names carries.
std::string ConsolidatedPayloadHash(std::string_view payload);

// The full object names (prefix, then part name) in part order; no names and
// `no_room` set when they cannot be made within `limit` characters.
std::vector<std::string> SplitConsolidatedPayload(const std::string& payload,
                                                  const std::string& prefix, bool& no_room,
                                                  uint8_t version, size_t limit, size_t split_at);

// Reads a part name given without its folder prefix; part_idx is
// UNREADABLE_PART when the name does not read.
PayloadPart ConsolidatedPayloadPartFromFilename(std::string_view encoded);

}  // namespace AttributeCodec
