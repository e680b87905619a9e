#include "ClientFS/AttributeCodecUndecodable.h"

#include <optional>
#include <string>
#include <string_view>

#include "ClientFS/AttributeCodecDirConsolidation.h"
#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecLinkRecords.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadGathering.h"

namespace AttributeCodec {
namespace {

void AddParts(const PayloadInfo& payload, std::set<CloudUri>& parts) {
  parts.insert(payload.filenames.begin(), payload.filenames.end());
}

// The records of the partial consolidations ("P/") and ACLs ("A/"), the only
// payloads of the gathering looked at here: the single-attribute names,
// most of a folder, need not be decoded for nothing.
CloudList::TransportRecordList PartialsAndAcls(const CloudList::TransportRecordList& records,
                                               const SidefileFolders& folders) {
  CloudList::TransportRecordList kept;
  for (const CloudList::TransportRecordPtr& record : records) {
    const std::optional<std::string_view> name = NameInFolder(record->Uri(), folders.name, "");
    if (name && (name->starts_with("P/") || name->starts_with("A/"))) kept.push_back(record);
  }
  return kept;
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
  GatherSidefileParts(PartialsAndAcls(records, folders), gathered, false, false, nullptr, folders);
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
