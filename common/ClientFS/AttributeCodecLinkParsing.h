#pragma once

// Reading link sidefile names back, one object name at a time: whole links,
// deletions, stubs, long-name pieces, and the numbered parts of split links
// and of back links; then joining the parts and reading the joined payloads.
// Listing keys are untrusted: every reader rejects what it cannot read
// without reading outside its input.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecLinks.h"
#include "ClientFS/CommonCacheAttributes.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

// The version value of a version character.
inline uint8_t DecodeVersion(char versionChar) {
  return uint8_t(versionChar - '0');
}

// The directory that holds the sidefile folder found at `folderPosition` of
// the record's Rest(): the record's URI cut just before the folder.
CloudUri FolderOwner(const CloudUri& record, size_t folderPosition);

// One numbered part of a split link ('3', 'A', 'B'). `index` is the part key:
// the serial, or -(number of parts) for the first part, which alone carries
// `dateStamp`.
bool ParseSymlinkPart(const CloudUri& record, std::string& encPart, std::string& hashuri,
                      std::string& hashpayload, int16_t& index, uint64_t& dateStamp,
                      uint8_t& version, const SidefileFolders& folders);

// One numbered part of a back link ('0', '1').
bool ParseBacklinkPart(const CloudUri& record, std::string& encPart, std::string& urihash,
                       std::string& targethash, int16_t& index, uint64_t& dateStamp,
                       uint8_t& version, const SidefileFolders& folders);

// A whole link, a deletion, a stub or a long-name piece ('2', '4', 'a', 'b').
// Pieces set `link_hash`, the piece text as `target`, the piece index as
// `iNode` and the type flag_ext_head, and leave `link` alone.
bool ParseSymLinkWhole(const CloudUri& record, std::optional<CloudUri>& link,
                       std::string& link_hash, std::string& target, uint64_t& dateStampComplete,
                       uint8_t& version, SymlinkType& linkType, uint64_t& iNode,
                       const SidefileFolders& folders);

// The link name whose QbLinkName form is `text` (optionally led by "/8").
std::optional<std::string> FromQbLinkName(std::string_view text);

// The raw payload of a joined split link.
bool SymlinkFromBufferRaw(uint8_t version, const uint8_t* buffer, size_t max_len,
                          std::string& target, SymlinkType& linkType, uint64_t& iNode,
                          CommonCacheMetadataMap_Attributes& result);
// The raw payload of a joined back link; a deletion reads as an empty name.
bool BackLinkFromBufferRaw(uint8_t version, const uint8_t* buffer, size_t max_len,
                           std::string& name);

// Exactly the keys -N, 1, ..., N-1 for N entries.
bool IsCComplete(const std::map<int16_t, std::string>& parts);
// The decoded bytes of the joined chunk texts, followed by zero bytes up to
// twice their character count; empty when a part is missing or the joined
// text does not decode.
std::vector<uint8_t> JoinParts(const std::map<int16_t, std::string>& parts, Alphabet alphabet);
bool JoinPartSymLinks(uint8_t version, const std::map<int16_t, std::string>& parts,
                      std::string& target, SymlinkType& linkType, uint64_t& iNode,
                      CommonCacheMetadataMap_Attributes& result);
bool JoinPartBackLinks(uint8_t version, std::string& backTarget,
                       const std::map<int16_t, std::string>& found_parts);

}  // namespace AttributeCodec
