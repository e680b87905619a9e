#pragma once

// The parse trace: for each object of a directory, which sidefile inputs
// gave it which attributes before the read path folded them, and the text
// layout in which a person reads it.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecHashes.h"
#include "ClientFS/CommonCacheAttributes.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

// One input of an object.
struct ParseTraceEntry {
  enum SourceType : uint32_t {
    SINGLE = 0,       // a single-attribute payload in one part file
    SINGLE_PART = 1,  // a single-attribute payload in several part files
    PARTIAL = 2,      // a row of a partial consolidation
    PARTIAL_PART = 3,
    CONSOLIDATED = 4,  // a row of the directory consolidation
    CONSOLIDATED_PART = 5,
  };

  ParseTraceEntry(std::vector<CloudUri> sources, SourceType source_type,
                  CommonCacheMetadataMap_Attributes attr)
      : sources(std::move(sources)), source_type(source_type), attr(std::move(attr)) {}
  ParseTraceEntry(const CloudUri& source, SourceType source_type,
                  CommonCacheMetadataMap_Attributes attr)
      : sources{source}, source_type(source_type), attr(std::move(attr)) {}

  std::vector<CloudUri> sources;
  SourceType source_type;
  CommonCacheMetadataMap_Attributes attr;
};

// The trace of one object: its bucket path once matched with a listed entry,
// and its inputs in the order the read path met them.
struct ParseTraceObject {
  static constexpr const char* UNMAPPED = "UNMAPPED";

  void trace(std::ostream& ss) const;

  std::string uri = UNMAPPED;
  std::vector<ParseTraceEntry> entries;
};

using ParseTraceMap = std::map<Hash128, ParseTraceObject>;

// Escapes control bytes, non-ASCII bytes and double quotes as \xNN so that a
// quoted value cannot break the layout of a report.
std::string sanitize(const std::string& text);

}  // namespace AttributeCodec
