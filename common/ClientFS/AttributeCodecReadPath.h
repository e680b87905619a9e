#pragma once

// The attribute read path: everything one directory's sidefile folder says
// about the directory's entries, folded into one attribute record per
// object, with the ACL texts, the link records and, when asked, the trace of
// which input gave which attributes.

#include <map>
#include <string>

#include "ClientFS/AttributeCodecFoldedRecords.h"
#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecParseTrace.h"
#include "ClientFS/AttributeCodecPayloadGathering.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/CommonCacheMetadataMap.h"
#include "ClientFS/TransportRecord.h"

namespace AttributeCodec {

// A directory's attribute records, keyed by the 16 raw bytes of the record hash.
using AttributeMap = CommonCacheMetadataMap::AttributeMap;

// Seconds to the nanoseconds of attribute and ordering times.
inline constexpr int64_t PERSISTED_TO_CACHE_TIMESTAMP_RATIO = 1000000000;

// seconds * 10^9 + nanoseconds, held at the ends of the signed range rather
// than wrapping: a far-future time must still order after the present.
int64_t SaturatingNanoseconds(int64_t seconds, int64_t nanoseconds);

// The time by which the read path orders a record's states: its change time
// when it has one, else the time of its source.
int64_t OrderingTime(const CommonCacheMetadataMap_Attributes& attr, int64_t source_sec);

// `stat_records` are the sidefile objects listed in the folder, `records`
// the directory's entries. ACL texts are added to `acl_out` by their 4-byte
// hash; `found_symlinks` is emptied and refilled with the link records.
AttributeMap ParseRecords(const IParseUri& uri_parser,
                          const CloudList::TransportRecordList& stat_records,
                          const CloudList::TransportRecordList& records,
                          std::map<std::string, std::string>& acl_out,
                          CloudList::TransportRecordList& found_symlinks,
                          std::string directory_print, ParseTraceMap* trace_map,
                          TraceErrors* trace_errors, const SidefileFolders& folders);

// ParseRecords without the links, its result kept flat.
FoldedRecords ReadFoldedRecords(const IParseUri& uri_parser,
                                const CloudList::TransportRecordList& stat_records,
                                const CloudList::TransportRecordList& records,
                                std::map<std::string, std::string>& acl_out,
                                const std::string& directory_print, ParseTraceMap* trace_map,
                                TraceErrors* trace_errors, const SidefileFolders& folders);

}  // namespace AttributeCodec
