// Any bytes given to the consolidated payload reader, as either kind of
// consolidation: it must return a table (or FAILURE) without crashing, and a
// table it accepts must be usable entry by entry.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ClientFS/AttributeCodecPayload.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  for (auto type : {AttributeCodec::DIRECTORY, AttributeCodec::TMP_AGREGATE}) {
    const auto table = AttributeCodec::DecodeConsolidatedPayload(payload, type);
    if (table->consolidation_status != AttributeCodec::ConsolidatedAttributes::SUCCESS) continue;
    const size_t entries = table->truncated_hashes.size();
    if (table->masks.size() != entries || table->modes.size() != entries ||
        table->gids.size() != entries || table->ctimes.size() != entries) {
      std::abort();  // an accepted table has every column
    }
    for (size_t i = 0; i < entries; ++i) table->GetAttribute(i);
  }
  return 0;
}
