/*
 * Builds the numbered part names of one back link from a hard-link original to a link. The call
 * checks `split_at`, fixes the date stamp, works out how many characters the original's link base
 * path leaves, and encodes the raw back-link record in the folders' write alphabet. A first-part
 * header is built from the hash of the original's name, a cut Blake3 hash of the target and the
 * date. The splitter then cuts the encoded record into parts under the base path. Each early
 * failure sets errno and returns no names.
 */
#include "ClientFS/AttributeCodecBackLinks.h"

#include <cerrno>
#include <cstring>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecFields.h"

namespace AttributeCodec {

StringRaw BacklinkToStringRaw(const char* target, bool deleted) {
  if (deleted) return {is_deleted};
  const std::string_view text = target ? target : "";
  // Lengths above MAX_STRING_FIELD would set the top bits that readers refuse, so such a target
  // gives no record at all.
  if (text.size() > MAX_STRING_FIELD) return {};
  // The length is written big-endian in two bytes; a 300-character target gives 0x01 0x2C after
  // the tag.
  StringRaw out = {is_backlink, uint8_t(text.size() >> 8), uint8_t(text.size())};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::vector<std::string> BackLinkToStrings(const char* originalNameBucketRel,
                                           const char* targetBack, bool deleted, size_t split_at,
                                           size_t max_path, const SidefileFolders& folders,
                                           uint64_t date_stamp) {
  const std::string original = originalNameBucketRel ? originalNameBucketRel : "";
  const std::string target = targetBack ? targetBack : "";
  if (split_at < MIN_LINK_SPLIT_AT) {
    errno = EINVAL;
    return {};
  }
  // A stamp of 0 takes the codec's current time in 1/256-second steps.
  const uint64_t dateStamp = date_stamp ? date_stamp : NowTime40_8sec("BackLinkToStrings");
  const std::string basepath = LinkBasePath(original, folders);
  // A negative count means the base path alone already exceeds `max_path`.
  const ssize_t avail = LinkAvailChars(max_path, basepath);
  if (avail < 0) {
    errno = ENAMETOOLONG;
    return {};
  }
  const StringRaw raw = BacklinkToStringRaw(target.c_str(), deleted);
  // Only an over-long target leaves the raw record empty, because a deletion is always the single
  // tag byte.
  if (raw.empty()) {
    errno = ECOMM;
    return {};
  }
  const Alphabet alphabet = folders.WriteAlphabet();
  int padding = 0;
  const std::string encodedString = Encode(raw.data(), raw.size(), padding, 0, alphabet);

  std::vector<uint8_t> packedHeader =
      FirstPartHeader(GenerateSymlinkHashFromName(original),
                      Blake3Hasher::Hash(target.c_str(), SFS_LINKBACK_HASH_SIZE), dateStamp);

  const ssize_t encSlashed = LinkAvailCharsEncSlashed(avail, split_at);
  // The first part's header, once encoded, must take strictly less than the room left per part, or
  // no part could carry payload.
  if (ssize_t(EstEncodedSizeChars(SFS_FIRST_BACKHEADER_RAW_SIZE, 0, alphabet)) >= encSlashed) {
    errno = ENAMETOOLONG;
    return {};
  }
  const int version =
      alphabet == Base32 ? BACKLINK_PART_VERSION_BASE32 : BACKLINK_PART_VERSION_BASE91;
  std::vector<std::string> rv;
  // On failure this call sets no errno of its own and returns no names rather than a partial list.
  if (!SplitSymlinkRawStrings(
          packedHeader, SFS_MOST_BACKHEADER_RAW_SIZE, version, size_t(encSlashed), encodedString,
          &packedHeader[SFS_MOST_BACKHEADER_RAW_SIZE - 1], basepath, rv, split_at)) {
    return {};
  }
  return rv;
}

}  // namespace AttributeCodec
