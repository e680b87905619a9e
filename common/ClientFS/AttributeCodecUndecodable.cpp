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

// The records of the directory consolidations ("M/"), partial
// consolidations ("P/"), ACLs ("A/") and links, the only payloads looked at
// here, taken in one pass: the single-attribute names, most of a folder,
// need not be scanned by every gathering nor decoded for nothing.
CloudList::TransportRecordList PayloadsLookedAt(const CloudList::TransportRecordList& records,
                                                const SidefileFolders& folders) {
  CloudList::TransportRecordList kept;
  for (const CloudList::TransportRecordPtr& record : records) {
    const std::optional<std::string_view> name = NameInFolder(record->Uri(), folders.name, "");
    const bool payload =
        name && (name->starts_with("M/") || name->starts_with("P/") || name->starts_with("A/"));
    if (payload || InLinkSubfolder(record->Uri(), folders)) kept.push_back(record);
  }
  return kept;
}

}  // namespace

std::set<CloudUri> UndecodablePayloadParts(const CloudList::TransportRecordList& records,
                                           const SidefileFolders& folders) {
  return UndecodableAmong(PayloadsLookedAt(records, folders), folders);
}

std::set<CloudUri> UndecodableAmong(const CloudList::TransportRecordList& looked_at,
                                    const SidefileFolders& folders) {
  std::set<CloudUri> parts;
  for (auto& [key, gathered] :
       GatherConsolidationParts(looked_at, "", nullptr, folders).Assemble()) {
    PayloadInfo& payload = gathered.info;
    if (payload.JoinAndValidatePayloadParts() &&
        DecodeConsolidatedPayload(payload.payload, DIRECTORY)->consolidation_status ==
            ConsolidatedAttributes::FAILURE) {
      AddParts(payload, parts);
    }
  }

  GatheredSidefiles gathered;
  GatherSidefileParts(looked_at, gathered, false, false, nullptr, folders);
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
  ParseSymLinkRecords(looked_at, links, NO, nullptr, "", folders, &parts);
  return parts;
}

bool ReadsAsNothing(std::string_view name, const SidefileFolders& folders) {
  const SidefileKind kind = ClassifySidefile(name, folders);
  if (kind == SidefileKind::SKIPPED) {
    // The own marker is that name alone; longer names are no marker.
    return name.starts_with(OWN_MARKER_NAME) && name != OWN_MARKER_NAME;
  }
  if (kind == SidefileKind::DIRECTORY_CONSOLIDATION || name == SYNC_INFO_NAME) return false;
  // The attribute gathering's own test of the name, step by step.
  const size_t hash_end = AttributeHashEnd(name);
  if (hash_end == std::string_view::npos) return true;
  const std::string_view part_name = name.substr(hash_end + 1);
  if (kind == SidefileKind::PARTIAL) {
    return ConsolidatedPayloadPartFromFilename(part_name).part_idx == UNREADABLE_PART;
  }
  return PayloadPartView(part_name).part_idx == UNREADABLE_PART;
}

}  // namespace AttributeCodec
