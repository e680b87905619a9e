// Any text given to the consolidated part-name reader: it must read a part or
// report the name unreadable, without crashing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ClientFS/AttributeCodecPayloadNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  const AttributeCodec::PayloadPart part =
      AttributeCodec::ConsolidatedPayloadPartFromFilename(name);
  if (part.part_idx != AttributeCodec::UNREADABLE_PART &&
      part.payload_hash.size() != AttributeCodec::CONSOLIDATED_PAYLOAD_HASH_SIZE) {
    std::abort();
  }
  return 0;
}
