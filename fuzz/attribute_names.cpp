// Single-attribute and ACL sidefiles are read back from listed names, so
// their readers see untrusted bytes:
// - the input as a payload (StatsFromPayload) and as a mask with its fields
//   (StatsFromMaskedBuffer), which must stay within the bytes given;
// - the input as a part name ("<version><padding><text>"), decoded as the
//   read path does and, when it decodes to a part, its payload read as a
//   record;
// - a record and an ACL text built from the input, written as part names with
//   the input's key limits, must read back the same (every part decodes, the
//   parts carry their indexes, and the joined payload gives the record or
//   the text again).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecAttributeNames.h"

namespace {

using namespace AttributeCodec;

constexpr size_t HASH_BYTES = 4;
constexpr size_t PART_HEADER = HASH_BYTES + 2;
constexpr size_t FIRST_PART_HEADER = PART_HEADER + 4;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The bytes of a part name, or empty when it does not decode.
std::vector<uint8_t> DecodePartName(const std::string& name) {
  if (name.size() < 2) return {};
  const uint8_t version = uint8_t(name[0] - '0');
  const int padding = name[1] - '0';
  std::vector<uint8_t> bytes(name.size() + 2);
  const size_t decoded =
      Decode(name.substr(2), bytes.data(), padding, bytes.size(), AlphabetOf(version));
  if (decoded == size_t(-1) || decoded > bytes.size()) return {};
  bytes.resize(decoded);
  return bytes;
}

void ReadUntrusted(const uint8_t* data, size_t size) {
  CommonCacheMetadataMap_Attributes record;
  const std::string text(reinterpret_cast<const char*>(data), size);
  StatsFromPayload(text, record);
  if (size > 0) StatsFromMaskedBuffer(data[0], data + 1, size - 1, record);

  // A first part: header, time stamp, then the single-attribute payload.
  const std::vector<uint8_t> part = DecodePartName(text);
  if (part.size() > FIRST_PART_HEADER) {
    const std::string payload(part.begin() + FIRST_PART_HEADER, part.end());
    StatsFromPayload(payload, record);
  }
}

// Joins the chunks of `names`, checking each part's header.
std::string JoinParts(const std::vector<std::string>& names, uint8_t version) {
  std::string joined;
  for (size_t index = 0; index < names.size(); ++index) {
    const std::string& name = names[index];
    Check(name.size() >= 2 && name[0] == char('0' + version));
    const std::vector<uint8_t> part = DecodePartName(name);
    const size_t header = index == 0 ? FIRST_PART_HEADER : PART_HEADER;
    Check(part.size() > header);
    Check(part[HASH_BYTES] == uint8_t(index >> 8) && part[HASH_BYTES + 1] == uint8_t(index));
    joined.append(part.begin() + header, part.end());
  }
  return joined;
}

timespec TimeFrom(FuzzedDataProvider& input) {
  timespec t{};
  t.tv_sec = input.ConsumeIntegral<uint32_t>();
  t.tv_nsec = input.ConsumeIntegral<uint32_t>();
  return t;
}

void WriteAndReadBack(FuzzedDataProvider& input) {
  const Alphabet alphabet = input.ConsumeBool() ? Base32 : Base91;
  const size_t split_at = input.ConsumeIntegralInRange<size_t>(0, 300);
  const size_t prefix = input.ConsumeIntegralInRange<size_t>(0, 1100);
  const size_t max_len = input.ConsumeIntegralInRange<size_t>(0, 1100);
  const bool deleted = input.ConsumeBool();

  CommonCacheMetadataMap_Attributes attr;
  attr.attribs.st_mode = input.ConsumeIntegral<uint32_t>();
  attr.attribs.st_uid = input.ConsumeIntegral<uint32_t>();
  attr.attribs.st_gid = input.ConsumeIntegral<uint32_t>();
  attr.attribs.st_mtim = TimeFrom(input);
  attr.attribs.st_ctim = TimeFrom(input);
  attr.acl_hash = input.ConsumeBytesAsString(input.ConsumeBool() ? HASH_BYTES : 0);
  attr.default_acl_hash = input.ConsumeBytesAsString(input.ConsumeBool() ? HASH_BYTES : 0);
  attr.location_id = input.ConsumeIntegral<uint16_t>();
  attr.record_hash = input.ConsumeBytesAsString(16);
  attr.timestamp_nsec = input.ConsumeIntegral<int64_t>();
  const std::string acl = input.ConsumeRemainingBytesAsString();

  const uint8_t version = VersionFor(alphabet, FORMAT_VERSION_ATTR);
  const auto names =
      detail::StatsToFilenamesSalted(attr, prefix, split_at, max_len, deleted, alphabet, 1);
  if (!names.empty()) {
    std::vector<std::string> parts;
    for (const auto& [directory, part] : names) parts.push_back(part);
    // Fields the mask leaves out stay absent, so writing the record read back
    // gives the same fields again exactly when every field read back is right.
    CommonCacheMetadataMap_Attributes back;
    back.attribs.st_mode = back.attribs.st_uid = back.attribs.st_gid = 0xFFFFFFFF;
    Check(StatsFromPayload(JoinParts(parts, version), back));
    uint8_t expected[MAX_ATTRIBUTE_PAYLOAD];
    size_t length = 1;
    const int32_t mask =
        deleted ? 0 : AttributeToMaskedBuffer(attr, expected, sizeof expected, length);
    Check(back.mask == mask);
    uint8_t again[MAX_ATTRIBUTE_PAYLOAD];
    size_t again_length = 1;
    Check(AttributeToMaskedBuffer(back, again, sizeof again, again_length) == mask);
    Check(again_length == length && std::memcmp(again + 1, expected + 1, length - 1) == 0);
  }

  const std::string acl_hash(HASH_BYTES, 'h');
  const std::vector<std::string> acl_parts =
      ACLToFilenames(acl, prefix, acl_hash, split_at, max_len, alphabet);
  if (!acl_parts.empty()) Check(JoinParts(acl_parts, version) == acl);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadUntrusted(data, size);
  FuzzedDataProvider input(data, size);
  WriteAndReadBack(input);
  return 0;
}
