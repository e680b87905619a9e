/*
 * Builds the bucket-relative sidefile names that store one state of a link. There are three forms:
 * a single name carrying the whole payload, a deletion name carrying only a date stamp, or a stub
 * followed by part names. The part headers carry the name hash, a payload hash, a serial, a part
 * count and the stamp. SymlinkToStrings measures the room left under max_path after LinkBasePath
 * and falls back to the split form only when a short form does not fit. The split form runs
 * RawPayload, FirstPartHeader and SplitSymlinkRawStrings in that order, and AppendLongNamePieces
 * adds name pieces when even the stub cannot hold the link's own name. Qb folders write names
 * through QbLinkName; others write the name as it is.
 */
#include "ClientFS/AttributeCodecLinks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecAttributeNames.h"

namespace AttributeCodec {
namespace {

// Encoded characters of the 8-byte name hash that form the link sub-folder
// of parts and long-name pieces.
size_t HashSubfolderChars(Alphabet alphabet) {
  // Twelve Base32 characters at 5 bits each take 60 of the hash's 64 bits; other alphabets use 8
  // characters.
  return alphabet == Base32 ? 12 : 8;
}

std::string EncodeBytes(const void* data, size_t size, size_t split_at, Alphabet alphabet) {
  // The padding count that Encode reports is dropped, because callers use only the text.
  int padding = 0;
  return Encode(static_cast<const uint8_t*>(data), size, padding, split_at, alphabet);
}
std::string EncodeBytes(const std::string& bytes, Alphabet alphabet) {
  return EncodeBytes(bytes.data(), bytes.size(), 0, alphabet);
}

std::string_view LastComponent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string HashOfName(std::string_view name) {
  // Only the bytes before the first NUL are hashed, so "ab\0cd" and "ab" give the same 8-byte
  // hash.
  const std::string text(name.substr(0, name.find('\0')));
  return Blake3Hasher::Hash(text.c_str(), SFS_FILE_HASH_SIZE);
}

// Appends the type byte, the inode of a hard link and the target field.
void AppendTypedTarget(StringRaw& out, SymlinkType linkType, uint64_t iNode,
                       std::string_view target) {
  // Layout is the type byte, then an 8-byte inode only when the is_hardlink bit is set, then a
  // 16-bit length with its high byte first, then the target bytes. The is_hardlink bit is also set
  // in hardlink_to_symlink and in both original types, so those carry the inode too.
  out.push_back(linkType);
  if (linkType & is_hardlink) {
    size_t offset = out.size();
    out.resize(offset + SFS_INODE_SIZE);
    store_64<8>(out.data(), offset, iNode, out.size());
  }
  out.push_back(uint8_t(target.size() >> 8));
  out.push_back(uint8_t(target.size()));
  out.insert(out.end(), target.begin(), target.end());
}

StringRaw WholePayload(uint64_t dateStamp, SymlinkType linkType, uint64_t iNode,
                       std::string_view target) {
  // The six date-stamp bytes come first, then the typed target. A symlink to "abc" gives 6 + 1 + 2
  // + 3 = 12 bytes, which is the 9 + target size that SymlinkToStrings checks against
  // MAX_WHOLE_LINK_PAYLOAD.
  StringRaw out(SFS_DATESTAMP_SIZE);
  size_t offset = 0;
  store_64<6>(out.data(), offset, dateStamp, out.size());
  AppendTypedTarget(out, linkType, iNode, target);
  return out;
}

StringRaw RawPayload(std::string_view target, const CommonCacheMetadataMap_Attributes& attr,
                     SymlinkType linkType, uint64_t iNode, bool deleted) {
  // A deletion is the fixed three zero bytes, with no target and no attributes.
  if (deleted) return {0, 0, 0};
  // The length field has 16 bits but readers refuse more than MAX_STRING_FIELD.
  if (target.size() > MAX_STRING_FIELD) return {};
  // Byte 0 is the attribute mask. It stays 0 when no attributes follow and is overwritten with the
  // mask returned by AttributeToMaskedBuffer when they do.
  StringRaw out = {0};
  AppendTypedTarget(out, linkType, iNode, target);
  // Attributes are appended only when the mask, first_uri or st_mode is set. The buffer grows by
  // RESERVE_ATTRIB_BYTES_RAW for the writer and is then cut back to offset.
  if (attr.mask != 0 || attr.first_uri || attr.attribs.st_mode != 0) {
    size_t offset = out.size();
    out.resize(out.size() + RESERVE_ATTRIB_BYTES_RAW);
    const int32_t mask = AttributeToMaskedBuffer(attr, out.data(), out.size(), offset);
    // A negative mask yields an empty payload, which SymlinkToStrings turns into ECOMM.
    if (mask < 0) return {};
    out[0] = uint8_t(mask);
    out.resize(offset);
  }
  return out;
}

// The largest count of name bytes, at most `bytes`, whose QbLinkName fits in `room`.
size_t QbBytesFitting(size_t bytes, ssize_t room) {
  while (bytes > 0 && ssize_t(QbLinkNameSize(bytes)) > room) --bytes;
  // Returns 0 when even one byte's encoding exceeds room, and that includes any negative room.
  return bytes;
}

// Pieces of a link name too long for its own stub: pairs of names, one under
// the hash of the whole name and one under the hash of the name so far.
bool AppendLongNamePieces(std::string_view linkname, size_t consumed, const std::string& hashPath,
                          bool base32, ssize_t avail, const std::string& basepath,
                          std::vector<std::string>& rv) {
  const Alphabet alphabet = base32 ? Base32 : Base91;
  const size_t h = HashSubfolderChars(alphabet);
  const char version =
      base32 ? char('0' + LINK_EXT_HEAD_VERSION_BASE32) : char('0' + LINK_WHOLE_VERSION_BASE91);
  // Each piece is filed twice: once under the hash of the whole name and once under the hash of
  // the part of the name consumed so far. The index counts up from '1', and the first h hash
  // characters become the sub-folder.
  const std::string fullHash = EncodeBytes(hashPath, alphabet);
  char index = '0';
  while (consumed < linkname.size()) {
    // The stub is already in rv, so 1 + 2 × 9 = 19 names are allowed. A tenth piece, or a piece
    // size stuck at 0, ends in false.
    if (rv.size() >= 19) return false;
    const std::string prefixHash = EncodeBytes(HashOfName(linkname.substr(0, consumed)), alphabet);
    const size_t remaining = linkname.size() - consumed;
    // Base32 reserves h + 7 characters of avail and other alphabets h + 5. The caller has already
    // required h + 8 < avail, so this room stays positive before the size_t cast.
    const size_t p = base32 ? QbBytesFitting(remaining, avail - ssize_t(h) - 7)
                            : std::min<size_t>(remaining, size_t(avail - ssize_t(h) - 5));
    const std::string_view piece = linkname.substr(consumed, p);
    const std::string section = base32 ? "/8" + QbLinkName(piece) : "/" + std::string(piece);
    ++index;
    for (const std::string* hash : {&fullHash, &prefixHash}) {
      rv.push_back(basepath + "S/" + hash->substr(0, h) + "/" + version + hash->substr(h) + index +
                   section);
    }
    consumed += p;
  }
  return true;
}

// A '/' inside the first `headerChars` + 2 characters would split the header
// window that the part readers decode, so no reader would accept the name.
void InsertBase91Slashes(std::string& text, size_t split_at, size_t headerChars) {
  // The first slash goes split_at + 8 characters in, then one every split_at. When fewer than
  // split_at / 2 characters would follow, the slash moves to alt instead. With split_at 30 and a
  // 50-character text, 38 + 15 is not below 50, so the slash goes at 28 and leaves 22 characters
  // after it instead of 12.
  size_t slashAt = split_at + 8;
  size_t alt = 2 * split_at / 3 + 8;
  while (slashAt < text.size()) {
    size_t at = slashAt + split_at / 2 < text.size() ? slashAt : alt;
    // The +2 counts the '/' and version character already inserted at h, which lengthen the
    // encoded header by two.
    at = std::max(at, headerChars + 2);
    if (at < text.size()) text.insert(at, 1, '/');
    slashAt += split_at;
    alt += split_at;
  }
}

void InsertBase32Slashes(std::string& text, size_t split_at, size_t headerChars) {
  // The first slash goes at split_at + 12 or just past the header window, whichever is later. It
  // then repeats every split_at positions of the growing text.
  for (size_t at = std::max(split_at + 12, headerChars + 2); at < text.size(); at += split_at) {
    text.insert(at, 1, '/');
  }
  AvoidReservedLastComponent(text, headerChars + 2);
}

}  // namespace

bool IsLinkNameInDirectory(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string LinkBasePath(std::string_view path, const SidefileFolders& folders) {
  // Keeps the directory part with its trailing '/'. So "a/b/link" gives "a/b/" + folders.name +
  // "/", and a bare "link" gives folders.name + "/".
  const size_t slash = path.rfind('/');
  std::string basepath(slash == std::string_view::npos ? std::string_view()
                                                       : path.substr(0, slash + 1));
  basepath.append(folders.name);
  basepath.push_back('/');
  return basepath;
}

std::vector<uint8_t> FirstPartHeader(const std::string& nameHash, const std::string& secondHash,
                                     uint64_t dateStamp) {
  // With the caller's 8-byte name hash and 4-byte payload hash, the header is 8 + 4 + 2 + 6 = 20
  // bytes, which is SFS_FIRST_HEADER_RAW_SIZE. The serial sits at index 12 and the count at index
  // 13.
  std::vector<uint8_t> header(nameHash.begin(), nameHash.end());
  header.insert(header.end(), secondHash.begin(), secondHash.end());
  size_t offset = header.size() + 2;  // past the serial and count bytes
  // resize zero-fills, so the serial and count bytes start at 0.
  header.resize(offset + SFS_DATESTAMP_SIZE);
  store_64<6>(header.data(), offset, dateStamp, header.size());
  return header;
}

std::string QbLinkName(std::string_view name) {
  std::string text = EncodeBytes(name.data(), name.size(), 0, Base32);
  // Each insert lengthens the text by 2, so the step is 20. A 40-character encoding gets "/8" at
  // 18 and at 38 and ends up 44 characters long.
  for (size_t at = QbLinkNameChunk; at < text.size(); at += QbLinkNameChunk + 2) {
    text.insert(at, "/8");
  }
  return text;
}

size_t QbLinkNameSize(size_t bytes) {
  if (bytes == 0) return 0;
  const size_t chars = EstEncodedSizeChars(bytes, 0, Base32);
  // This must agree with QbLinkName. Forty characters give 40 + 2 × (39 / 18) = 44, and 36 give 38
  // because no mark is added at the very end.
  return chars + 2 * ((chars - 1) / QbLinkNameChunk);
}

std::string GenerateSymlinkHashFromName(const std::string& linkNameFullPath) {
  return HashOfName(LastComponent(linkNameFullPath));
}

std::string GenerateSymlinkHashFromName(const CloudUri& link) {
  return HashOfName(LastComponent(link.Rest()));
}

std::string EncodedHashPrefixNameOnly(const std::string& linkname, Alphabet alphabet) {
  // Hashes 16 bytes of the name, unlike the 8 bytes of HashOfName, and keeps only the first
  // HashSubfolderChars characters of the encoding.
  const std::string hash = Blake3Hasher::Hash(linkname.c_str(), 16);
  return EncodeBytes(hash, alphabet).substr(0, HashSubfolderChars(alphabet));
}

CloudUriParts GetSymlinkSubdirSelect(CloudUriParts uri, std::string linkname, bool asHash,
                                     const SidefileFolders& folders) {
  std::string& prefix = uri.prefix;
  // When the key is empty, the prefix itself is cut with CutToParentPrefix before the folder is
  // appended.
  if (uri.key.empty()) CutToParentPrefix(prefix);
  // A root prefix "/" becomes empty, so the result starts directly with folders.name + "/S/".
  if (prefix == "/") prefix.clear();
  prefix.append(folders.name);
  prefix.append("/S/");
  // asHash selects the hash sub-folder where parts and long-name pieces lie. Otherwise the key is
  // the name spelled as whole-link and stub names spell it, through QbLinkName in Qb folders.
  if (asHash && !linkname.empty()) {
    uri.key = EncodedHashPrefixNameOnly(linkname, folders.WriteAlphabet());
  } else if (!linkname.empty() && folders.IsQb()) {
    uri.key = QbLinkName(linkname);
  } else {
    uri.key = std::move(linkname);
  }
  return uri;
}

StringRaw SymlinkToStringRaw(const char* target, const CommonCacheMetadataMap_Attributes& attr,
                             SymlinkType linkType, uint64_t iNode, bool deleted) {
  return RawPayload(target ? target : "", attr, linkType, iNode, deleted);
}

bool SplitSymlinkRawStrings(std::vector<uint8_t>& packedHeader, size_t generalPackedHeaderSize,
                            int version, size_t availArgsizeCharsEncSlashed,
                            const std::string& encodedString, uint8_t* serialField,
                            const std::string& basepath, std::vector<std::string>& rv,
                            size_t split_at) {
  const Alphabet alphabet = AlphabetOf(uint8_t(version));
  // F and M are the encoded lengths of the first and later headers, S is the payload text length,
  // and A is the room available per name.
  const size_t F = EstEncodedSizeChars(packedHeader.size(), 0, alphabet);
  const size_t M = EstEncodedSizeChars(generalPackedHeaderSize, 0, alphabet);
  const size_t S = encodedString.size();
  const size_t A = availArgsizeCharsEncSlashed;
  // A room below the first header, or a header no longer than the later
  // ones, leaves no chunk to carry; a tiny split_at would never end the '/' loop.
  if (split_at < MIN_LINK_SPLIT_AT || A < F || F <= M) return false;
  // The first part carries A - F characters and each later part A - M, so the count is ceil((S + F
  // - M) / (A - M)). With A 100, F 26, M 16 and S 200, this is (200 + 26 - 16 - 1) / 84 + 1 = 3,
  // because 74 + 84 = 158 falls short and 242 does not.
  const size_t parts = S + F <= A ? 1 : (S + F - M - 1) / (A - M) + 1;
  if (parts > SFS_MAX_PARTS || packedHeader.size() < generalPackedHeaderSize + 1) return false;
  // The count is stored as parts - 1, so 1 to 255 parts fit in the one byte. Only the first header
  // carries it.
  packedHeader[generalPackedHeaderSize] = uint8_t(parts - 1);
  // An empty payload gets its count byte written but no names.
  if (S == 0) return true;

  const size_t h = HashSubfolderChars(alphabet);
  size_t consumed = 0;
  for (size_t serial = 0; consumed < S; ++serial) {
    *serialField = uint8_t(serial);
    const size_t chunk = serial == 0 ? A - F : A - M;
    std::string text = EncodeBytes(packedHeader.data(), packedHeader.size(), 0, alphabet);
    // The last chunk may be short because append stops at the end of encodedString. consumed may
    // then pass S, which ends the loop.
    text.append(encodedString, consumed, chunk);
    consumed += chunk;
    // Later parts keep only the first generalPackedHeaderSize header bytes and drop the count byte
    // and the date stamp.
    if (serial == 0) packedHeader.resize(generalPackedHeaderSize);
    // Splits the encoded header after h characters and adds the version character. The sub-folder
    // is therefore taken from the front of the header, where the name hash lies.
    text.insert(h, {'/', char('0' + version)});
    if (alphabet == Base32) {
      InsertBase32Slashes(text, split_at, F);
    } else {
      InsertBase91Slashes(text, split_at, F);
    }
    rv.push_back(basepath + "S/" + text);
  }
  return true;
}

std::vector<std::string> SymlinkToStrings(const char* linknameBucketRelPath, const char* target,
                                          const CommonCacheMetadataMap_Attributes& attr,
                                          size_t split_at, size_t max_path, bool deleted,
                                          SymlinkType linkType, uint64_t iNode,
                                          const SidefileFolders& folders, uint64_t date_stamp) {
  const std::string_view path = linknameBucketRelPath ? linknameBucketRelPath : "";
  const std::string_view targetText = target ? target : "";
  const std::string_view linkname = LastComponent(path);
  if (split_at < MIN_LINK_SPLIT_AT || !IsLinkNameInDirectory(linkname)) {
    errno = EINVAL;
    return {};
  }
  // A single stamp is taken here and used by whichever form is written.
  const uint64_t dateStamp = date_stamp ? date_stamp : NowTime40_8sec("SymlinkToStrings");
  const bool base32 = folders.IsQb();
  const Alphabet alphabet = folders.WriteAlphabet();
  const std::string recordName = base32 ? QbLinkName(linkname) : std::string(linkname);
  const char singleVersion =
      char('0' + (base32 ? LINK_WHOLE_VERSION_BASE32 : LINK_WHOLE_VERSION_BASE91));
  // nameDir adds four characters to recordName ("S/", "/" and the version), which is why the fit
  // checks below add 4.
  const std::string nameDir = "S/" + recordName + "/" + singleVersion;

  const std::string basepath = LinkBasePath(path, folders);
  // avail is max_path minus basepath and 3 more characters. It is negative when not even the
  // folder fits.
  const ssize_t avail = LinkAvailChars(max_path, basepath);
  if (avail < 0) {
    errno = ENAMETOOLONG;
    return {};
  }
  const ssize_t nameSize = ssize_t(recordName.size());

  // The short forms need the name itself to fit. A deletion whose stamp does not fit, or a whole
  // link that is too big, falls through to the split form.
  if (nameSize + 4 < avail) {
    if (deleted) {
      const size_t stampChars = EstEncodedSizeChars(SFS_DATESTAMP_SIZE, 0, alphabet);
      if (nameSize + ssize_t(stampChars) + 4 < avail) {
        uint8_t stamp[SFS_DATESTAMP_SIZE];
        size_t offset = 0;
        store_64<6>(stamp, offset, dateStamp, sizeof stamp);
        return {basepath + nameDir + ".D" + EncodeBytes(stamp, sizeof stamp, 0, alphabet)};
      }
    } else {
      // This is the raw size of WholePayload: 6 for the stamp, 1 for the type, 2 for the length
      // and the target, plus 8 for a hard link's inode. A hard link to "abc" gives 20 bytes.
      const size_t size = 9 + ((linkType & is_hardlink) ? SFS_INODE_SIZE : 0) + targetText.size();
      if (size <= MAX_WHOLE_LINK_PAYLOAD &&
          nameSize + ssize_t(EstEncodedSizeChars(size, split_at, alphabet)) + 2 < avail) {
        const StringRaw payload = WholePayload(dateStamp, linkType, iNode, targetText);
        return {basepath + nameDir +
                EncodeBytes(payload.data(), payload.size(), split_at, alphabet)};
      }
    }
  }

  const size_t h = HashSubfolderChars(alphabet);
  // The split form needs room for at least the hash sub-folder plus 8 characters.
  if (ssize_t(h) + 8 >= avail) {
    errno = ENAMETOOLONG;
    return {};
  }
  const std::string hashPath = HashOfName(linkname);
  std::vector<std::string> rv;
  // A name that fits gets a stub next to where its whole form would be. A longer name gets a stub
  // under its longest prefix that fits in avail - 4, and the rest goes into pieces.
  if (nameSize + 4 < avail) {
    rv.push_back(basepath + nameDir + ".S");
  } else {
    const ssize_t prelinkLen = avail - 4;
    // The prefix is empty when prelinkLen is 0 or negative.
    const size_t b =
        base32 ? QbBytesFitting(linkname.size(), prelinkLen)
               : std::min<size_t>(linkname.size(), size_t(std::max<ssize_t>(prelinkLen, 0)));
    const std::string_view prelink = linkname.substr(0, b);
    rv.push_back(basepath + "S/" + (base32 ? QbLinkName(prelink) : std::string(prelink)) + "/" +
                 singleVersion + ".S");
    // When the name needs more pieces than fit, the stub is discarded as well, so nothing partial
    // is returned.
    if (!AppendLongNamePieces(linkname, b, hashPath, base32, avail, basepath, rv)) return {};
  }

  const StringRaw raw = RawPayload(targetText, attr, linkType, iNode, deleted);
  // The payload is empty only when the target exceeds MAX_STRING_FIELD or the attributes cannot be
  // written; a deletion is never empty.
  if (raw.empty()) {
    errno = ECOMM;
    return {};
  }
  const std::string encodedString = EncodeBytes(raw.data(), raw.size(), 0, alphabet);
  // Room left after one '/' per split_at characters: avail 200 with split_at 50 gives 200 - 4 - 1
  // = 195.
  const ssize_t encSlashed = LinkAvailCharsEncSlashed(avail, split_at);
  // With less room than the encoded first header, no part could carry any payload.
  if (encSlashed < ssize_t(EstEncodedSizeChars(SFS_FIRST_HEADER_RAW_SIZE, 0, alphabet))) {
    errno = ENAMETOOLONG;
    return {};
  }
  std::vector<uint8_t> packedHeader =
      FirstPartHeader(hashPath, Blake3Hasher::Hash(raw, SFS_PAYLOAD_HASH_SIZE), dateStamp);
  const int version = base32 ? LINK_PART_VERSION_BASE32 : LINK_PART_VERSION_BASE91;
  // Index 12 of the first header receives the serial and index 13 the count. Later parts keep the
  // 13 bytes through the serial.
  if (!SplitSymlinkRawStrings(packedHeader, SFS_MOST_HEADER_RAW_SIZE, version, size_t(encSlashed),
                              encodedString, &packedHeader[SFS_MOST_HEADER_RAW_SIZE - 1], basepath,
                              rv, split_at)) {
    return {};
  }
  return rv;
}

}  // namespace AttributeCodec
