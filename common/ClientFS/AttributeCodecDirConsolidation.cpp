/*
 * Reads a directory's consolidation from its listing. Records whose names sit under "M/" inside
 * the sidefile folder are parsed into parts and handed to a gatherer, which groups them into
 * payloads. Each payload is joined, validated and decoded as a DIRECTORY table, and the table with
 * the greatest timestamp wins. The winner is flagged when its timestamp falls before the
 * consolidation bound derived from its parts' listing time. Problems are logged, and also recorded
 * in `trace_errors` when it is non-null.
 */
#include "ClientFS/AttributeCodecDirConsolidation.h"

#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadNames.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace {

constexpr std::string_view CONSOLIDATION_FOLDER = "M/";

// A failure is reported against the payload's first file name; with no names or no trace list
// nothing is added.
void AddTraceError(TraceErrors* trace_errors, const std::vector<CloudUri>& filenames,
                   const char* message) {
  if (trace_errors != nullptr && !filenames.empty()) {
    trace_errors->emplace_back(filenames.front().str(), message);
  }
}

}  // namespace

uint64_t ConsolidationTimeFromTimestampSec(uint64_t timestamp_sec,
                                           uint64_t consolidation_period_sec,
                                           uint64_t consolidation_grace_sec) {
  // With period 3600 and grace 300, a timestamp of 7300 is 100 into its period, so the bound is
  // 7300 - 100 - 300 = 6900.
  const uint64_t into_period =
      consolidation_period_sec == 0 ? 0 : timestamp_sec % consolidation_period_sec;
  return timestamp_sec - into_period - consolidation_grace_sec;
}

ConsolidatedPartGatherer GatherConsolidationParts(const CloudList::TransportRecordList& stat_records,
                                                  const std::string& directory,
                                                  TraceErrors* trace_errors,
                                                  const SidefileFolders& folders) {
  ConsolidatedPartGatherer gatherer;
  for (const CloudList::TransportRecordPtr& record : stat_records) {
    // Records outside the folder, or not under its "M/" prefix, give no name and are skipped, as
    // is a bare "M/".
    const std::optional<std::string_view> name =
        NameInFolder(record->Uri(), folders.name, CONSOLIDATION_FOLDER);
    if (!name || name->empty()) continue;
    PayloadPart part = ConsolidatedPayloadPartFromFilename(*name);
    // Only unreadable names are dropped here; readable parts are all passed on, and grouping them
    // is left to the gatherer.
    if (part.part_idx == UNREADABLE_PART) {
      Logging::Print(Logging::DEBUG,
                     "Failed to understand existing partial consolidation file in {} ", directory);
      if (trace_errors != nullptr) {
        trace_errors->emplace_back(record->Uri().str(),
                                   "Failed to parse part of consolidation file");
      }
      continue;
    }
    gatherer.Add(std::move(part), *record);
  }
  return gatherer;
}

std::shared_ptr<ConsolidatedAttributes> ParseConsolidatedRecords(
    const CloudList::TransportRecordList& stat_records, const std::string& directory,
    uint64_t consolidation_period_sec, uint64_t consolidation_grace_sec, TraceErrors* trace_errors,
    const SidefileFolders& folders) {
  const ConsolidatedPartGatherer gatherer =
      GatherConsolidationParts(stat_records, directory, trace_errors, folders);
  std::shared_ptr<ConsolidatedAttributes> result;
  time_t most_recent_timestamp = 0;
  for (auto& [key, gathered] : gatherer.Assemble()) {
    PayloadInfo& payload = gathered.info;
    // The listing time of the last part stands for the payload's time in the anomaly check and the
    // log below.
    payload.timestamp_sec = gathered.last_part_listing_sec;
    if (!payload.JoinAndValidatePayloadParts()) {
      Logging::Print(Logging::WARNING, "Failed to validate payload parts in directory {}",
                     directory);
      AddTraceError(trace_errors, payload.filenames, "Failed to validate payload parts");
      continue;
    }
    std::shared_ptr<ConsolidatedAttributes> table =
        DecodeConsolidatedPayload(payload.payload, DIRECTORY);
    if (table->consolidation_status == ConsolidatedAttributes::FAILURE) {
      Logging::Print(Logging::WARNING, "Failed to decode consolidation dated {} in directory {}",
                     payload.timestamp_sec, directory);
      AddTraceError(trace_errors, payload.filenames, "Failed to decode consolidation");
      continue;
    }
    // The URI of the first part, when the gatherer has one, is kept as the table's hash file.
    if (gathered.first_part_uri) table->hash_file_uri = gathered.first_part_uri;
    // Only strictly newer tables replace the current one, so on a tie the earlier assembled table
    // stays, and a table stamped 0 or earlier is never chosen.
    if (table->timestamp_sec <= most_recent_timestamp) continue;
    result = table;
    most_recent_timestamp = table->timestamp_sec;
    // The listing time is first lowered by the tolerance. With period 3600 and grace 300, a
    // lowered time of 7300 gives the bound 6900, so a table stamped 6000 is flagged. The flag is
    // set on the same object `result` holds.
    const uint64_t consolidation_time = ConsolidationTimeFromTimestampSec(
        uint64_t(payload.timestamp_sec) - ConsolidatedAttributes::TIMESTAMP_ERROR_TOLERANCE_SEC,
        consolidation_period_sec, consolidation_grace_sec);
    if (uint64_t(table->timestamp_sec) < consolidation_time) {
      Logging::Print(Logging::DEBUG,
                     "Consolidation in  {} was created ({}) more than {} seconds later than the "
                     "payload timestamp ({}) : will downstream hashes. (Should only happen on "
                     "operation such as bucket copy)",
                     directory, payload.timestamp_sec,
                     ConsolidatedAttributes::TIMESTAMP_ERROR_TOLERANCE_SEC, table->timestamp_sec);
      table->consolidation_status =
          ConsolidatedAttributes::TIMESTAMP_ANOMALY_NEED_TO_DOWNSTREAM_HASHES;
    }
  }
  // When nothing usable is found, a default-constructed table is returned, so callers never
  // receive null.
  return result ? result : std::make_shared<ConsolidatedAttributes>();
}

}  // namespace AttributeCodec
