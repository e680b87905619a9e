/*
 * Decides whether a directory consolidation at least as new as timestamp_sec already exists, using
 * only the part names under the folder's "M/" subfolder. Parts are grouped by payload hash and
 * then by part index. Each group is joined without a hash check, and the joined bytes are decoded
 * for their stamp. A part name that does not parse is skipped and logged. The function returns at
 * the first payload whose stamp reaches the given time.
 */
#include "ClientFS/AttributeCodecNewerConsolidation.h"

#include <map>
#include <string>

#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadGathering.h"
#include "ClientFS/AttributeCodecPayloadNames.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {

bool CheckNewerConsolidations(const CloudList::TransportRecordList& attr_records,
                              const CloudUri& directory, uint64_t timestamp_sec,
                              const SidefileFolders& folders) {
  std::map<std::string, PayloadInfo> payloads;
  for (const CloudList::TransportRecordPtr& record : attr_records) {
    // Records outside folders.name + "M/", and the bare folder entry itself (an empty name), are
    // skipped.
    const std::optional<std::string_view> name = NameInFolder(record->Uri(), folders.name, "M/");
    if (!name || name->empty()) continue;
    PayloadPart part = ConsolidatedPayloadPartFromFilename(std::string(*name));
    if (part.part_idx == UNREADABLE_PART) {
      Logging::Print(Logging::DEBUG,
                     "Failed to understand existing file in {} when checking for newer "
                     "consolidations",
                     directory);
      continue;
    }
    // The first part of a payload creates its entry. A later part with the same hash and index
    // replaces the earlier chunk.
    PayloadInfo& info = payloads[part.payload_hash];
    info.payload_parts[part.part_idx] = std::move(part.part_content);
    info.hash = part.payload_hash;
  }
  for (auto& [hash, info] : payloads) {
    // Only the stamp is wanted, so the parts are appended in index order without checking for gaps
    // or for the hash. A joined payload with a gap is left for the decoder to reject.
    info.JoinPayloadPartsButDontValidate();
    const auto table = DecodeConsolidatedPayload(info.payload, DIRECTORY);
    time_t stamp = table->timestamp_sec;
    if (table->consolidation_status == ConsolidatedAttributes::FAILURE) {
      Logging::Print(Logging::DEBUG,
                     "Failed to decode consolidation in directory {} when checking for newer "
                     "consolidations",
                     directory);
      // A stamp of 0 counts as newer only when timestamp_sec is itself 0.
      stamp = 0;
    }
    // The sign test keeps a negative time_t from wrapping to a huge unsigned value. With
    // timestamp_sec 100, a stamp of 100 returns true and a stamp of 99 does not.
    if (stamp >= 0 && uint64_t(stamp) >= timestamp_sec) return true;
  }
  return false;
}

}  // namespace AttributeCodec
