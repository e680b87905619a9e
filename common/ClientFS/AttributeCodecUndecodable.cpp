#include "ClientFS/AttributeCodecUndecodable.h"

#include <string>

#include "ClientFS/AttributeCodecDirConsolidation.h"
#include "ClientFS/AttributeCodecLinkRecords.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadGathering.h"

namespace AttributeCodec {
namespace {

void AddParts(const PayloadInfo& payload, std::set<CloudUri>& parts) {
  parts.insert(payload.filenames.begin(), payload.filenames.end());
}

}  // namespace

std::set<CloudUri> UndecodablePayloadParts(const CloudList::TransportRecordList& records,
                                           const SidefileFolders& folders) {
  std::set<CloudUri> parts;
  for (auto& [key, gathered] : GatherConsolidationParts(records, "", nullptr, folders).Assemble()) {
    PayloadInfo& payload = gathered.info;
    if (payload.JoinAndValidatePayloadParts() &&
        DecodeConsolidatedPayload(payload.payload, DIRECTORY)->consolidation_status ==
            ConsolidatedAttributes::FAILURE) {
      AddParts(payload, parts);
    }
  }

  GatheredSidefiles gathered;
  GatherSidefileParts(records, gathered, false, false, nullptr, folders);
  for (auto& [key, partial] : JoinPartialPayloads(gathered.partials, false, nullptr)) {
    if (!partial.failed_to_join &&
        DecodeConsolidatedPayload(partial.payload, TMP_AGREGATE)->consolidation_status ==
            ConsolidatedAttributes::FAILURE) {
      AddParts(partial, parts);
    }
  }
  JoinAclPayloads(gathered.acls, false, nullptr);
  for (const auto& [hash, acl] : gathered.acls) {
    // Too short for its length field: no text can be told.
    if (!acl.failed_to_join && !acl.TextLength()) AddParts(acl, parts);
  }

  CloudList::TransportRecordList links;
  ParseSymLinkRecords(records, links, NO, nullptr, "", folders, &parts);
  return parts;
}

}  // namespace AttributeCodec
