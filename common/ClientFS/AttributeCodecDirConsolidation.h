#pragma once

// Reading the directory consolidation: the "M/" payloads of a sidefile
// folder are gathered, joined, checked and decoded, and the newest one is
// returned, marked when it is older than its listing time allows.

#include <cstdint>
#include <memory>
#include <string>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecPayloadGathering.h"
#include "ClientFS/AttributeCodecTable.h"
#include "ClientFS/TransportRecord.h"

namespace AttributeCodec {

inline constexpr uint64_t DEFAULT_CONSOLIDATION_PERIOD_SEC = 3600;
inline constexpr uint64_t DEFAULT_CONSOLIDATION_GRACE_SEC = 300;

// The bound that a consolidation run at `timestamp_sec` uses: the start of
// its period less the grace, in unsigned arithmetic. A period of 0 means no
// rounding.
uint64_t ConsolidationTimeFromTimestampSec(uint64_t timestamp_sec,
                                           uint64_t consolidation_period_sec,
                                           uint64_t consolidation_grace_sec);

// The parts of the directory consolidations ("M/") among `stat_records`;
// names that do not read are reported.
ConsolidatedPartGatherer GatherConsolidationParts(const CloudList::TransportRecordList& stat_records,
                                                  const std::string& directory,
                                                  TraceErrors* trace_errors,
                                                  const SidefileFolders& folders);

// The newest usable directory consolidation among `stat_records`, or an
// empty DIRECTORY table; never null.
std::shared_ptr<ConsolidatedAttributes> ParseConsolidatedRecords(
    const CloudList::TransportRecordList& stat_records, const std::string& directory,
    uint64_t consolidation_period_sec, uint64_t consolidation_grace_sec, TraceErrors* trace_errors,
    const SidefileFolders& folders);

}  // namespace AttributeCodec
