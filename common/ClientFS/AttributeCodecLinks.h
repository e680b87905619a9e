#pragma once

// Names of the sidefiles that record symbolic and hard links: a whole link,
// a deletion, or a stub plus numbered parts (and long-name pieces when even
// the link's own name does not fit). The part splitter is shared with the
// back links of hard-link originals.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/CommonCacheAttributes.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

enum SymlinkType : uint8_t {
  unknown = 0,
  is_symlink = 1,
  is_hardlink = 2,
  is_original = 4,
  is_backlink = 8,
  is_deleted = 16,
  compressed_todo = 32,
  as_char = 64,
  flag_ext_head = 128,
  simple_symlink = 1,
  hardlink_to_file = 2,
  hardlink_to_symlink = 3,
  hardoriginal_file = 6,
  hardoriginal_symlink = 7,
};

enum SymlinkFieldSizes {
  SFS_FILE_HASH_SIZE = 8,
  SFS_PAYLOAD_HASH_SIZE = 4,
  SFS_SERIAL_BYTES = 1,
  SFS_LINKBACK_HASH_SIZE = 8,
  SFS_STRLEN_BYTES = 2,
  SFS_ENC_UNIQ_FILE_HASH = 8,
  SFS_DATESTAMP_SIZE = 6,
  SFS_ENC_DATESTAMP_SIZE = 8,
  SFS_RAW_FIRST_EXTRASIZE = 7,
  SFS_ENC_FIRST_EXTRASIZE = 10,
  SFS_TYPEV2_SIZE = 1,
  SFS_INODE_SIZE = 8,
  SFS_FIRST_HEADER_RAW_SIZE = 20,
  SFS_MOST_HEADER_RAW_SIZE = 13,
  SFS_MOST_HEADER_ENC_SIZE = 16,
  SFS_MOST_HEADER_ENC_WITH_SLASH_SIZE = 17,
  SFS_FIRST_HEADER_ENC_SIZE = 26,
  SFS_FIRST_HEADER_ENC_WITH_SLASH_SIZE = 27,
  SFS_FIRST_BACKHEADER_RAW_SIZE = 24,
  SFS_MOST_BACKHEADER_RAW_SIZE = 17,
  SFS_MOST_BACKHEADER_ENC_SIZE = 22,
  SFS_MOST_BACKHEADER_ENC_WITH_SLASH_SIZE = 23,
  SFS_FIRST_BACKHEADER_ENC_SIZE = 30,
  SFS_FIRST_BACKHEADER_ENC_WITH_SLASH_SIZE = 31,
  SFS_FIRST_BACKHEADER_ENC_WITH_SLASHVER_SIZE = 32,
  SFS_MAX_PARTS = 255,
  dataByteBlock = 1,
  exactFitDataBytes = 13,
  dataBitsConv = 13,
  encodeBitsConv = 16,
  encodeCharBlock = 2,
  encodeBytesUniqueForHash128 = 18,
  encodeBytesUniqueForHash64 = 8,
  fiddleAlwaysExtraChars = 2,
};

// Encoded characters between two "/8" marks of a QbLinkName.
inline constexpr size_t QbLinkNameChunk = 18;
// Room reserved for the masked attribute record in a raw link payload.
inline constexpr size_t RESERVE_ATTRIB_BYTES_RAW = 48;
// Below this component length the splitters cannot place their '/'.
inline constexpr size_t MIN_LINK_SPLIT_AT = 20;
// The whole-link reader decodes at most this many payload bytes.
inline constexpr size_t MAX_WHOLE_LINK_PAYLOAD = 4096;

// Version values of link names (the character is '0' + value).
inline constexpr uint8_t LINK_WHOLE_VERSION_BASE32 = '2' - '0';
inline constexpr uint8_t LINK_WHOLE_VERSION_BASE91 = 'b' - '0';
inline constexpr uint8_t LINK_EXT_HEAD_VERSION_BASE32 = '4' - '0';
inline constexpr uint8_t LINK_PART_VERSION_BASE32 = 3;
inline constexpr uint8_t LINK_PART_VERSION_BASE91 = 18;
inline constexpr uint8_t BACKLINK_PART_VERSION_BASE32 = 1;
inline constexpr uint8_t BACKLINK_PART_VERSION_BASE91 = 0;

using StringRaw = std::vector<uint8_t>;

// Bucket-relative names for one state of the link `linknameBucketRelPath`;
// empty with errno set (ENAMETOOLONG, ECOMM, or EINVAL for a `split_at` below
// MIN_LINK_SPLIT_AT or a link name no reader accepts) when nothing can be
// written. A `date_stamp` (Time40_8sec) of 0 means now; a null target is "".
std::vector<std::string> SymlinkToStrings(const char* linknameBucketRelPath, const char* target,
                                          const CommonCacheMetadataMap_Attributes& attr,
                                          size_t split_at, size_t max_path, bool deleted,
                                          SymlinkType linkType, uint64_t iNode,
                                          const SidefileFolders& folders, uint64_t date_stamp);

// Mask, type, inode (hard links), target field and, when given, the masked
// attributes; 00 00 00 for a deletion. Empty when the target is longer than
// a reader accepts or the attributes cannot be written.
StringRaw SymlinkToStringRaw(const char* target, const CommonCacheMetadataMap_Attributes& attr,
                             SymlinkType linkType, uint64_t iNode, bool deleted);

// Appends one name per part of `encodedString`. `packedHeader` is the first
// part's header and is cut to `generalPackedHeaderSize` after it; the count
// byte follows `serialField`, which points into `packedHeader`. False when
// the payload needs more than SFS_MAX_PARTS parts or the room cannot hold it.
bool SplitSymlinkRawStrings(std::vector<uint8_t>& packedHeader, size_t generalPackedHeaderSize,
                            int version, size_t availArgsizeCharsEncSlashed,
                            const std::string& encodedString, uint8_t* serialField,
                            const std::string& basepath, std::vector<std::string>& rv,
                            size_t split_at);

// Base32 of the name with "/8" before every further 18 characters.
std::string QbLinkName(std::string_view name);
size_t QbLinkNameSize(size_t bytes);

// 8 raw bytes: the hash of the last component (up to its first NUL).
std::string GenerateSymlinkHashFromName(const std::string& linkNameFullPath);
std::string GenerateSymlinkHashFromName(const CloudUri& link);

// The link sub-folder of every part and long-name piece of `linkname`.
std::string EncodedHashPrefixNameOnly(const std::string& linkname, Alphabet alphabet);

// Where the link sidefiles of `linkname` in the directory of `uri` are listed.
CloudUriParts GetSymlinkSubdirSelect(CloudUriParts uri, std::string linkname, bool asHash,
                                     const SidefileFolders& folders);

// Whether a reader turns `name` back into a link of the directory: not empty,
// not "." or "..", and free of '/' and NUL.
bool IsLinkNameInDirectory(std::string_view name);

// Shared by the link and back-link builders: the folder path in front of the
// names of `path`, and the characters left for the part text.
std::string LinkBasePath(std::string_view path, const SidefileFolders& folders);
inline ssize_t LinkAvailChars(size_t max_path, const std::string& basepath) {
  return ssize_t(max_path) - ssize_t(basepath.size()) - 3;
}
inline ssize_t LinkAvailCharsEncSlashed(ssize_t avail, size_t split_at) {
  return avail - avail / ssize_t(split_at) - 1;
}
// The first part's header: the name hash, the second hash, the serial and
// count bytes that SplitSymlinkRawStrings fills in, and the 6-byte date stamp.
std::vector<uint8_t> FirstPartHeader(const std::string& nameHash, const std::string& secondHash,
                                     uint64_t dateStamp);

}  // namespace AttributeCodec
