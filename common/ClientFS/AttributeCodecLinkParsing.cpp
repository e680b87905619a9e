/*
 * Turns the object names of link sidefiles back into link data, then joins split payloads.
 * ReadFrame finds the sidefile folder, the "S/" link sub-folder and the version character in a
 * record's Rest(). From that frame, ParsePart reads the numbered parts of split links and back
 * links, and ParseSymLinkWhole reads whole links, deletions, stubs and long-name pieces. Callers
 * gather the parts' chunk texts in maps keyed by part index. JoinParts checks the key set with
 * IsCComplete, then concatenates and decodes the texts, and SymlinkFromBufferRaw or
 * BackLinkFromBufferRaw read the fields of the joined buffer.
 */
#include "ClientFS/AttributeCodecLinkParsing.h"

#include <algorithm>
#include <array>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecFields.h"

namespace AttributeCodec {
namespace {

// Decodes link text (stored without padding) into `out`, which holds
// `maxDecoded` bytes. Failures count as 0 bytes, and a result past the
// buffer (a decode stopped inside the last pair) is cut to its size.
size_t DecodeLinkText(std::string text, uint8_t* out, size_t maxDecoded, Alphabet alphabet) {
  const size_t decoded = Decode(std::move(text), out, 0, maxDecoded, alphabet);
  // Decode reports failure as size_t(-1), which becomes 0 bytes here so callers test one value.
  if (decoded == size_t(-1)) return 0;
  return std::min(decoded, maxDecoded);
}

// Where the parts of a link sidefile name lie in the record's Rest().
struct LinkNameFrame {
  std::string_view rest;
  size_t folder;  // position of the sidefile folder component
  size_t s;       // start of the link sub-folder
  size_t e;       // the '/' that ends it; the version character follows
  char versionChar;
};

// Whole-link names in ".qb" run their sub-folder over "/8"-joined components.
bool LinkNameEnd(std::string_view rest, size_t& e) {
  // Each '/' followed by '8' carries the sub-folder on, and e moves to the next '/' after it. For
  // "S/AB/8CD/xEF", e starts at the '/' after AB and ends at the '/' after CD, so the version
  // character is 'x'. A chain with no closing '/' fails.
  while (e + 1 < rest.size() && rest[e + 1] == '8') {
    e = rest.find('/', e + 1);
    if (e == std::string_view::npos) return false;
  }
  return true;
}

std::optional<LinkNameFrame> ReadFrame(const CloudUri& record, const SidefileFolders& folders,
                                       bool qbWholeName) {
  LinkNameFrame frame;
  frame.rest = record.Rest();
  const std::string_view rest = frame.rest;
  // FolderPosition yields npos when the sidefile folder is absent, and the record is then refused.
  frame.folder = FolderPosition(rest, folders.name);
  if (frame.folder == std::string_view::npos) return std::nullopt;
  // q lies just past the folder name and its '/'. Clamping it to the size keeps the substr below
  // from throwing when the name ends at the folder.
  const size_t q = std::min(frame.folder + folders.name.size() + 1, rest.size());
  if (rest.substr(q, 2) != "S/") return std::nullopt;
  frame.s = q + 2;
  frame.e = rest.find('/', frame.s);
  if (frame.e == std::string_view::npos) return std::nullopt;
  // Only whole-link parsing in ".qb" folders lets the sub-folder run over "/8" components; part
  // names always end at the first '/'.
  if (qbWholeName && folders.IsQb() && !LinkNameEnd(rest, frame.e)) return std::nullopt;
  // The version character and at least one more character must follow e, so the body read from e +
  // 2 is never empty.
  if (frame.e + 2 >= rest.size()) return std::nullopt;
  frame.versionChar = rest[frame.e + 1];
  return frame;
}

// The fields that tell a link part from a back-link part.
struct PartLayout {
  std::string_view accepted;  // version characters
  size_t shortBytes;          // header of a later part
  size_t firstBytes;          // header of the first part
  size_t secondHashBytes;     // payload hash or target hash
};
constexpr PartLayout kLinkPart{"AB3", SFS_MOST_HEADER_RAW_SIZE, SFS_FIRST_HEADER_RAW_SIZE,
                               SFS_PAYLOAD_HASH_SIZE};
constexpr PartLayout kBacklinkPart{"01", SFS_MOST_BACKHEADER_RAW_SIZE,
                                   SFS_FIRST_BACKHEADER_RAW_SIZE, SFS_LINKBACK_HASH_SIZE};
// Large enough for the longest first header of either kind.
constexpr size_t kPartDecodeBuffer = 26;

// The first characters of a part's header: the link sub-folder, then those
// after the version character. A writer's '/' may stand anywhere among the
// latter (writers differ in where they put it), so every '/' is skipped.
struct HeaderWindow {
  // At most `most` characters; none when the link sub-folder alone is longer.
  std::optional<std::string> chars;
  // ends[k]: where the name goes on after the first k characters.
  std::vector<size_t> ends;
};

HeaderWindow ReadHeaderWindow(const LinkNameFrame& frame, size_t most) {
  HeaderWindow window;
  const std::string_view subfolder = frame.rest.substr(frame.s, frame.e - frame.s);
  // A sub-folder longer than the window cannot be a part header, so chars stays empty and the
  // caller refuses the record.
  if (subfolder.size() > most) return window;
  std::string chars(subfolder);
  // A prefix that ends inside the sub-folder resumes after the version character, so ends[0] to
  // ends[sub-folder size] all hold e + 2. Example: sub-folder "ABCD", then "EF/GH" after the
  // version character, most 8: chars is "ABCDEFGH" and ends goes on e+3, e+4, e+6, e+7, skipping
  // the '/' at e+5.
  window.ends.assign(chars.size() + 1, frame.e + 2);
  // ends always keeps one entry more than chars, so ends[m] and ends[f] exist whenever chars holds
  // that many characters.
  for (size_t at = frame.e + 2; at < frame.rest.size() && chars.size() < most; ++at) {
    if (frame.rest[at] == '/') continue;
    chars.push_back(frame.rest[at]);
    window.ends.push_back(at + 1);
  }
  window.chars = std::move(chars);
  return window;
}

bool ParsePart(const PartLayout& layout, const CloudUri& record, std::string& encPart,
               std::string& nameHash, std::string& secondHash, int16_t& index, uint64_t& dateStamp,
               uint8_t& version, const SidefileFolders& folders) {
  const std::optional<LinkNameFrame> frame = ReadFrame(record, folders, false);
  if (!frame) return false;
  // version is set before the acceptance test, so callers see it even when the version character
  // is refused.
  version = DecodeVersion(frame->versionChar);
  if (layout.accepted.find(frame->versionChar) == std::string_view::npos) return false;
  const Alphabet alphabet = AlphabetOf(version);
  // m and f are the character counts, in this alphabet, of a later part's header and of a first
  // part's header; the window holds at most f.
  const size_t m = EstEncodedSizeChars(layout.shortBytes, 0, alphabet);
  const size_t f = EstEncodedSizeChars(layout.firstBytes, 0, alphabet);
  const HeaderWindow header = ReadHeaderWindow(*frame, f);
  if (!header.chars) return false;
  std::string text = *header.chars;
  // Too short for a first header: read as a later part's.
  if (text.size() < f) {
    if (text.size() < m) return false;
    text.resize(m);
  }
  std::array<uint8_t, kPartDecodeBuffer> decoded{};
  const size_t size = DecodeLinkText(std::move(text), decoded.data(), decoded.size(), alphabet);
  // Even a later part must decode to its whole short header, whose last byte is the serial read
  // below.
  if (size < layout.shortBytes) return false;
  const char* bytes = reinterpret_cast<const char*>(decoded.data());
  // The name hash leads the header, and the second hash follows it: the payload hash for links,
  // the target hash for back links.
  nameHash.assign(bytes, SFS_FILE_HASH_SIZE);
  secondHash.assign(bytes + SFS_FILE_HASH_SIZE, layout.secondHashBytes);
  const size_t serialAt = layout.shortBytes - 1;
  const uint8_t serial = decoded[serialAt];
  // A nonzero serial marks a later part. Its key is the serial itself, and its chunk text is the
  // rest of the name after the m header characters.
  if (serial != 0) {
    index = serial;
    encPart = frame->rest.substr(header.ends[m]);
    return true;
  }
  // Serial 0 marks the first part, which needs the full first header: the count byte follows the
  // serial byte, and the 6-byte date stamp comes next.
  if (size < layout.firstBytes) return false;
  const uint8_t count = decoded[serialAt + 1];
  size_t offset = serialAt + 2;
  get_64<6>(decoded.data(), dateStamp, offset, size);
  encPart = frame->rest.substr(header.ends[f]);
  // The first part's key is -(count + 1), minus the number of parts. For example, count 2 gives
  // -3, and IsCComplete then expects the keys -3, 1 and 2.
  index = int16_t(-(int(count) + 1));
  return true;
}

// The 8-byte name hash of a long-name piece, from its link sub-folder and
// the two hash characters after the version character.
bool ReadPieceHash(std::string text, Alphabet alphabet, std::string& link_hash) {
  std::array<uint8_t, SFS_FILE_HASH_SIZE> decoded{};
  if (DecodeLinkText(std::move(text), decoded.data(), decoded.size(), alphabet) < decoded.size()) {
    return false;
  }
  link_hash.assign(reinterpret_cast<const char*>(decoded.data()), decoded.size());
  return true;
}

// A piece is appended to the name built so far, so it may not leave it.
bool IsPieceText(std::string_view piece) {
  return piece.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool ReadPiece(const LinkNameFrame& frame, Alphabet alphabet, size_t hashChars,
               std::string_view piece, std::string& link_hash, std::string& target,
               uint64_t& dateStampComplete, SymlinkType& linkType, uint64_t& iNode) {
  const size_t s = frame.s;
  // The hash text is the sub-folder's hashChars characters plus the two after the '/' and the
  // version character. With hashChars 8, these are at s+10 and s+11.
  std::string hashText(frame.rest.substr(s, hashChars));
  hashText.append(frame.rest.substr(s + hashChars + 2, 2));
  if (!IsPieceText(piece) || !ReadPieceHash(std::move(hashText), alphabet, link_hash)) {
    return false;
  }
  // A zero date stamp together with flag_ext_head marks the result as a piece, not a dated state.
  dateStampComplete = 0;
  target.assign(piece);
  linkType = flag_ext_head;
  // The low four bits of the character after the two hash characters give the piece index, so it
  // lies between 0 and 15.
  iNode = frame.rest[s + hashChars + 4] & 0x0F;
  return true;
}

// Body ".D" and an encoded 6-byte date stamp.
bool ReadDeletion(std::string_view stampText, Alphabet alphabet, uint64_t& dateStampComplete) {
  std::array<uint8_t, 8> decoded{};
  const size_t size =
      DecodeLinkText(std::string(stampText), decoded.data(), decoded.size(), alphabet);
  size_t offset = 0;
  // get_64 is given the decoded size, so a stamp text too short for 6 bytes fails.
  return get_64<6>(decoded.data(), dateStampComplete, offset, size);
}

bool ReadWholePayload(std::string_view body, uint8_t version, uint64_t& dateStampComplete,
                      SymlinkType& linkType, uint64_t& iNode, std::string& target) {
  std::vector<uint8_t> decoded(MAX_WHOLE_LINK_PAYLOAD);
  const size_t size =
      DecodeLinkText(std::string(body), decoded.data(), decoded.size(), AlphabetOf(version));
  size_t offset = 0;
  // Every whole payload starts with the 6-byte date stamp.
  if (!get_64<6>(decoded.data(), dateStampComplete, offset, size)) return false;
  // Only these two versions carry a type byte, and they carry an 8-byte inode only when the type
  // has is_hardlink. Other versions read as plain symlinks, and the target string follows in every
  // case.
  if (version == LINK_WHOLE_VERSION_BASE32 || version == LINK_WHOLE_VERSION_BASE91) {
    if (size < SFS_DATESTAMP_SIZE + SFS_TYPEV2_SIZE) return false;
    linkType = SymlinkType(decoded[offset++]);
    iNode = 0;
    if ((linkType & is_hardlink) && !get_64<8>(decoded.data(), iNode, offset, size)) return false;
  } else {
    linkType = simple_symlink;
    iNode = 0;
  }
  return get_str(decoded.data(), target, offset, size);
}

}  // namespace

CloudUri FolderOwner(const CloudUri& record, size_t folderPosition) {
  // Prefix receives the number of '/' before the folder. For Rest() "a/b/F/S/..." with the folder
  // at 4, that count is 2.
  const std::string_view before = record.Rest().substr(0, folderPosition);
  return record.Prefix(size_t(std::count(before.begin(), before.end(), '/')));
}

bool ParseSymlinkPart(const CloudUri& record, std::string& encPart, std::string& hashuri,
                      std::string& hashpayload, int16_t& index, uint64_t& dateStamp,
                      uint8_t& version, const SidefileFolders& folders) {
  return ParsePart(kLinkPart, record, encPart, hashuri, hashpayload, index, dateStamp, version,
                   folders);
}

bool ParseBacklinkPart(const CloudUri& record, std::string& encPart, std::string& urihash,
                       std::string& targethash, int16_t& index, uint64_t& dateStamp,
                       uint8_t& version, const SidefileFolders& folders) {
  return ParsePart(kBacklinkPart, record, encPart, urihash, targethash, index, dateStamp, version,
                   folders);
}

bool ParseSymLinkWhole(const CloudUri& record, std::optional<CloudUri>& link,
                       std::string& link_hash, std::string& target, uint64_t& dateStampComplete,
                       uint8_t& version, SymlinkType& linkType, uint64_t& iNode,
                       const SidefileFolders& folders) {
  const std::optional<LinkNameFrame> frame = ReadFrame(record, folders, true);
  if (!frame) return false;
  const char versionChar = frame->versionChar;
  version = DecodeVersion(versionChar);
  // Only '2', '4', 'a' and 'b' name whole-link records, and version is set even when the character
  // is refused.
  if (std::string_view("24ab").find(versionChar) == std::string_view::npos) return false;
  const Alphabet alphabet = AlphabetOf(version);
  const std::string_view rest = frame->rest;
  const size_t s = frame->s;
  const std::string_view subfolder = rest.substr(s, frame->e - s);

  // A '4' piece has a 12-character hash sub-folder. From s, the name holds 12 hash characters,
  // '/', the version, two hash characters, the index character at s + 16, and the
  // QbLinkName-encoded piece from s + 17.
  if (versionChar == '4') {
    if (subfolder.size() != 12 || rest.size() <= s + 17) return false;
    const std::optional<std::string> piece = FromQbLinkName(rest.substr(s + 17));
    return piece && ReadPiece(*frame, alphabet, 12, *piece, link_hash, target, dateStampComplete,
                              linkType, iNode);
  }
  // An 8-character sub-folder with '/' at s + 13 is a plain piece: index at s + 12, raw piece from
  // s + 14. This test runs before the name is read, so such a name is never taken as a whole link.
  if (versionChar != '2' && subfolder.size() == 8 && rest.size() > s + 14 && rest[s + 13] == '/') {
    return ReadPiece(*frame, alphabet, 8, rest.substr(s + 14), link_hash, target, dateStampComplete,
                     linkType, iNode);
  }

  // Version '2' stores the link name QbLinkName-encoded; the other versions store it as it is.
  const std::optional<std::string> name =
      versionChar == '2' ? FromQbLinkName(subfolder) : std::string(subfolder);
  if (!name || !IsLinkNameInDirectory(*name)) return false;
  // The link lies in the directory that owns the sidefile folder, under the decoded name.
  link = FolderOwner(record, frame->folder).JoinExact(*name);

  const std::string_view body = rest.substr(frame->e + 2);
  // ".S" is a stub: no date, no target and type unknown.
  if (body == ".S") {
    dateStampComplete = 0;
    target.clear();
    linkType = unknown;
    iNode = 0;
    return true;
  }
  // ".D" is a deletion, dated by the encoded stamp after it.
  if (body.starts_with(".D")) {
    if (!ReadDeletion(body.substr(2), alphabet, dateStampComplete)) return false;
    target.clear();
    linkType = is_deleted;
    return true;
  }
  return ReadWholePayload(body, version, dateStampComplete, linkType, iNode, target);
}

std::optional<std::string> FromQbLinkName(std::string_view text) {
  std::string encoded;
  // Each "/8" pair is a join set into the encoded name, and the whole pair is dropped.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '8') {
      ++i;
    } else {
      encoded.push_back(text[i]);
    }
  }
  if (encoded.empty()) return std::nullopt;
  // Base32 yields fewer bytes than characters, so encoded.size() bytes always hold the result.
  std::vector<uint8_t> decoded(encoded.size());
  const size_t size = DecodeLinkText(encoded, decoded.data(), decoded.size(), Base32);
  // Trailing NUL bytes are removed from the candidate before it is checked.
  std::string candidate(reinterpret_cast<const char*>(decoded.data()), size);
  while (!candidate.empty() && candidate.back() == '\0') candidate.pop_back();
  if (candidate.empty()) return std::nullopt;
  const std::string_view lead = text.starts_with("/8") ? "/8" : "";
  // Re-encoding must give back the exact text, so only the canonical form of a name is accepted.
  // Any other text that happens to decode is refused.
  if (std::string(lead) + QbLinkName(candidate) != text) return std::nullopt;
  return candidate;
}

bool SymlinkFromBufferRaw(uint8_t version, const uint8_t* buffer, size_t max_len,
                          std::string& target, SymlinkType& linkType, uint64_t& iNode,
                          CommonCacheMetadataMap_Attributes& result) {
  if (buffer == nullptr || max_len == 0) return false;
  // Byte 0 is the attribute mask, applied only when the target is non-empty.
  const uint8_t mask = buffer[0];
  size_t offset = 1;
  // Part versions carry a type byte after the mask and, for hard links, an 8-byte inode; other
  // versions read as plain symlinks.
  if (version == LINK_PART_VERSION_BASE91 || version == LINK_PART_VERSION_BASE32) {
    if (max_len < 2) return false;
    linkType = SymlinkType(buffer[offset++]);
    iNode = 0;
    if ((linkType & is_hardlink) && !get_64<8>(buffer, iNode, offset, max_len)) return false;
  } else {
    linkType = simple_symlink;
    iNode = 0;
  }
  if (!get_str(buffer, target, offset, max_len)) return false;
  // An empty target reads as success with no attributes.
  if (target.empty()) {
    result.mask = 0;
    return true;
  }
  return StatsFromMaskedBuffer(mask, buffer + offset, max_len - offset, result);
}

bool BackLinkFromBufferRaw(uint8_t version, const uint8_t* buffer, size_t max_len,
                           std::string& name) {
  // Versions above BACKLINK_PART_VERSION_BASE32 are refused.
  if (version > BACKLINK_PART_VERSION_BASE32) return false;
  // A null buffer, an empty buffer, or a first byte with is_deleted set all read as a deletion: an
  // empty name and success.
  if (buffer == nullptr || max_len == 0 || (buffer[0] & is_deleted)) {
    name.clear();
    return true;
  }
  size_t offset = 1;
  return get_str(buffer, name, offset, max_len);
}

bool IsCComplete(const std::map<int16_t, std::string>& parts) {
  const int n = int(parts.size());
  // Keys are sorted, so the smallest must be -n. With the second key 1 and the largest n - 1, the
  // n - 1 distinct positive keys can only be 1 to n - 1. Example: {-3, 1, 2} passes, while {-3, 1,
  // 5} and {-2, -1} fail.
  if (n == 0 || parts.begin()->first != -n) return false;
  if (n == 1) return true;
  return parts.rbegin()->first == n - 1 && std::next(parts.begin())->first == 1;
}

std::vector<uint8_t> JoinParts(const std::map<int16_t, std::string>& parts, Alphabet alphabet) {
  if (!IsCComplete(parts)) return {};
  std::string joined;
  // Key order puts the first part, the only negative key, ahead of parts 1, 2 and so on.
  for (const auto& [key, text] : parts) joined += text;
  if (joined.empty()) return {};
  // The buffer holds two bytes per joined character, and the bytes past the decoded ones stay zero
  // and are returned with it.
  std::vector<uint8_t> buffer(2 * joined.size());
  // A part that does not decode must not pass for a payload of zeros.
  if (DecodeLinkText(std::move(joined), buffer.data(), buffer.size(), alphabet) == 0) return {};
  return buffer;
}

bool JoinPartSymLinks(uint8_t version, const std::map<int16_t, std::string>& parts,
                      std::string& target, SymlinkType& linkType, uint64_t& iNode,
                      CommonCacheMetadataMap_Attributes& result) {
  const std::vector<uint8_t> buffer = JoinParts(parts, AlphabetOf(version));
  return !buffer.empty() && SymlinkFromBufferRaw(version, buffer.data(), buffer.size(), target,
                                                 linkType, iNode, result);
}

bool JoinPartBackLinks(uint8_t version, std::string& backTarget,
                       const std::map<int16_t, std::string>& found_parts) {
  const std::vector<uint8_t> buffer = JoinParts(found_parts, AlphabetOf(version));
  // A lone part too short to encode a byte is a deletion marker.
  const bool deletionMarker = found_parts.size() == 1 && found_parts.begin()->second.size() < 2;
  // Any other failed join is refused. A deletion marker goes on with no buffer, which
  // BackLinkFromBufferRaw reads as an empty name.
  if (buffer.empty() && !deletionMarker) return false;
  return BackLinkFromBufferRaw(version, buffer.empty() ? nullptr : buffer.data(), buffer.size(),
                               backTarget);
}

}  // namespace AttributeCodec
