#pragma once

// The record hash of a listed object, and the matching of the truncated
// hashes of a directory consolidation against a listing (the table's
// RecoverCompleteHashes and TruncateHashes members are defined with it).

#include "ClientFS/AttributeCodecHashes.h"
#include "ClientFS/CloudClientStructs.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

inline constexpr size_t RECORD_HASH_BYTES = 16;
// A truncation never keeps fewer bits than this.
inline constexpr uint8_t MIN_TRUNCATED_HASH_BITS = 12;

// The identity of an object in every attribute sidefile: Blake3 of its
// parsed prefix followed by its key, up to the first NUL, cut to 16 bytes.
Hash128 RecordHash(const CloudUriParts& parts);
Hash128 RecordHash(const IParseUri& uri_parser, const CloudUri& uri);

}  // namespace AttributeCodec
