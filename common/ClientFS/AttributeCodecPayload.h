#pragma once

// A consolidated table as one binary payload: a plain header, the record
// hashes bit-packed at their truncated lengths, then every other column in
// zstd blocks, ids replaced by indexes into tables of their distinct values
// and change times stored as sorted differences.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecFoldedRecords.h"
#include "ClientFS/AttributeCodecTable.h"
#include "ClientFS/CommonCacheAttributes.h"

namespace AttributeCodec {

// A table of the records that carry a record hash; a record without one
// changes the fields of the entry before it.
std::shared_ptr<ConsolidatedAttributes> ConsolidationFromAttributes(
    const std::vector<CommonCacheMetadataMap_Attributes>& to_merge);

// The same table from `count` records that each carry a record hash, asked
// for one at a time so that a large group is never held as records too.
std::shared_ptr<ConsolidatedAttributes> ConsolidationFromRecords(
    size_t count, const std::function<FoldedRecord(size_t)>& record);

// Appends the names of the table's payload below `prefix`; on no room clears
// `to_create` and returns false. Rearranges the table's whole hashes into
// payload order.
bool AppendConsolidationFiles(std::string prefix,
                              std::shared_ptr<ConsolidatedAttributes>& directory_data,
                              std::vector<std::string>& to_create, size_t split_at, size_t max_path,
                              Alphabet alphabet);

// The table of a payload, in payload order, or a table whose status is
// FAILURE; the caller knows the type from the folder the names came from.
std::shared_ptr<ConsolidatedAttributes> DecodeConsolidatedPayload(const std::string& payload,
                                                                  ConsolidationType payload_type);

// The number of rows a payload says it holds (its first field), without
// decoding it; 0 when even that does not read.
size_t ConsolidatedRowCount(const std::string& payload);

// The names of a partial consolidation of attrs below directory_uri + "P/".
std::vector<std::string> StatsToPartialConsolidationFilenames(
    const std::vector<CommonCacheMetadataMap_Attributes>& attrs, const std::string& directory_uri,
    size_t split_at, size_t max_len, bool deleted, Alphabet alphabet);

// The same names for a table already built from the records.
std::vector<std::string> PartialConsolidationFilenames(
    std::shared_ptr<ConsolidatedAttributes> table, const std::string& directory_uri,
    size_t split_at, size_t max_len, Alphabet alphabet);

}  // namespace AttributeCodec
