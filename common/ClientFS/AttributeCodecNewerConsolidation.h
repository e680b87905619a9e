#pragma once

// Whether a directory's sidefile folder already holds a directory
// consolidation stamped at or after a given time. Only names are read.

#include <cstdint>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

// `directory` only names the directory in messages. A consolidation whose
// parts are missing or do not decode counts as stamped 0.
bool CheckNewerConsolidations(const CloudList::TransportRecordList& attr_records,
                              const CloudUri& directory, uint64_t timestamp_sec,
                              const SidefileFolders& folders);

}  // namespace AttributeCodec
