#include "ClientFS/AttributeCodecPayloadNames.h"

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/AttributeCodecStreams.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace {

// Version and padding characters.
constexpr size_t NAME_HEADER_CHARS = 2;
// The fewest characters a part name needs.
constexpr size_t MIN_PART_NAME_CHARS = 10;

// Payload bytes a part with a header of header_size bytes can carry in
// `available` characters; 0 when none. The Base91 estimate runs over by a
// character or two in small rooms, so the part's name is held to the room:
// `available` and the one character more that the version and padding
// characters leave beside the text.
size_t PartCapacity(Alphabet alphabet, size_t available, size_t header_size, size_t split_at) {
  if (alphabet == Base32) {
    const size_t chars = Base32Capacity(available - 1, split_at);
    return chars > header_size ? chars - header_size : 0;
  }
  const size_t x = 91 * (available - header_size);
  const size_t estimate = (x >> 7) - (x >> 15);
  return PayloadBytesFitting(header_size, estimate, available + 1 - NAME_HEADER_CHARS, split_at,
                             alphabet)
      .value_or(0);
}

}  // namespace

std::string ConsolidatedPayloadHash(std::string_view payload) {
  return Blake3Hasher::Hash(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                            nullptr, 0, CONSOLIDATED_PAYLOAD_HASH_SIZE);
}

std::vector<std::string> SplitConsolidatedPayload(const std::string& payload,
                                                  const std::string& prefix, bool& no_room,
                                                  uint8_t version, size_t limit, size_t split_at) {
  no_room = false;
  // Compared before subtracting, so that a long prefix cannot wrap around.
  if (limit < prefix.size() + 1 + MIN_PART_NAME_CHARS) {
    no_room = true;
    return {};
  }
  const size_t available = limit - prefix.size() - 1;
  const Alphabet alphabet = AlphabetOf(version);
  if (payload.empty()) return {};
  const std::string hash = ConsolidatedPayloadHash(payload);

  std::vector<std::string> names;
  std::string part;
  for (size_t offset = 0, k = 0; offset < payload.size(); ++k) {
    uint8_t index[ITF8_MAX_BYTES];
    const int index_size = itf8_put(index, static_cast<uint32_t>(k));
    part = hash;
    part.append(reinterpret_cast<const char*>(index), index_size);
    const size_t capacity = PartCapacity(alphabet, available, part.size(), split_at);
    if (capacity == 0) {
      no_room = true;
      return {};
    }
    const size_t chunk = std::min(capacity, payload.size() - offset);
    part.append(payload, offset, chunk);
    offset += chunk;
    std::string name;
    name.reserve(prefix.size() + NAME_HEADER_CHARS + EncodedSize(part.size(), split_at, alphabet));
    name += prefix;
    name += static_cast<char>('0' + version);
    const size_t padding_at = name.size();
    name += '0';
    int padding = 0;
    EncodeAppend(name, reinterpret_cast<const uint8_t*>(part.data()), part.size(), padding,
                 split_at, alphabet);
    name[padding_at] = static_cast<char>('0' + padding);
    names.push_back(std::move(name));
  }
  return names;
}

PayloadPart ConsolidatedPayloadPartFromFilename(std::string_view encoded) {
  if (encoded.size() < NAME_HEADER_CHARS) {
    Logging::Print(Logging::DEBUG, "Nothing to read in the payload");
    return {};
  }
  const auto version = static_cast<uint8_t>(encoded[0] - '0');
  const int padding = encoded[1] - '0';
  DecodeReader reader(encoded.substr(NAME_HEADER_CHARS), padding, AlphabetOf(version));

  uint8_t hash[CONSOLIDATED_PAYLOAD_HASH_SIZE];
  if (reader.Read(hash, sizeof hash) != sizeof hash || reader.errored) {
    Logging::Print(Logging::DEBUG, "Not enough bytes to read part hash {}",
                   reader.errored ? "(read failed)" : "");
    return {};
  }
  uint32_t index = 0;
  if (reader.Itf8Read(index) == static_cast<size_t>(-1)) {
    Logging::Print(Logging::DEBUG, "Reading part id failed");
    return {};
  }
  PayloadPart part;
  part.payload_hash.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  part.part_content = reader.DecodeAllLeft();
  part.part_idx = index;
  part.version = version;
  return part;
}

}  // namespace AttributeCodec
