/*
 * The steps of the read path's fold that the merge mirrors: the reading an object starts from, the
 * laying of one state over a reading, a comparison of two readings by the fields their mask marks,
 * and the decoding of a single-attribute hash directory back into a record hash.
 */
#include "ClientFS/AttributeCodecMergeHistory.h"

#include <array>
#include <limits>
#include <string>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecAttributeNames.h"

namespace AttributeCodec::merge {
namespace {

// Placed in uid, gid and mode of the initial reading to mark them as not given.
constexpr uint32_t NOT_GIVEN = 0xFFFFFFFF;
constexpr size_t HASH_BYTES = 16;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Only the padding count that the encoder reports is kept, so the hash bytes can be all zero.
int PaddingOfHash(Alphabet alphabet) {
  const std::array<uint8_t, HASH_BYTES> zero{};
  int padding = 0;
  Encode(zero.data(), zero.size(), padding, 0, alphabet);
  return padding;
}

}  // namespace

Attributes InitialReading() {
  Attributes attr;
  attr.attribs.st_uid = NOT_GIVEN;
  attr.attribs.st_gid = NOT_GIVEN;
  attr.attribs.st_mode = NOT_GIVEN;
  return attr;
}

void ApplyState(const Attributes& state, Attributes& result) {
  const uint8_t mask = state.mask;
  // A deletion throws away every field laid so far, so later states build on the initial reading
  // again.
  if (mask == 0) {
    result = InitialReading();
    return;
  }
  // The mask accumulates: the result marks every field that any state since the last deletion has
  // set.
  result.mask |= mask;
  if (mask & DEFAULT_ACL_BIT) result.default_acl_hash = state.default_acl_hash;
  if (mask & FILE_ACL_BIT) result.acl_hash = state.acl_hash;
  if (mask & GROUP_BIT) result.attribs.st_gid = state.attribs.st_gid;
  if (mask & USER_BIT) result.attribs.st_uid = state.attribs.st_uid;
  // The whole mode: assignment of the stat fields would keep the old type.
  if (mask & MODE_BIT) result.attribs.st_mode = state.attribs.st_mode;
  if (mask & CTIME_BIT) result.attribs.st_ctim = state.attribs.st_ctim;
  if (mask & MTIME_BIT) result.attribs.st_mtim = state.attribs.st_mtim;
  if (mask & LOCATION_BIT) result.location_id = state.location_id;
}

bool ReadsAlike(const Attributes& a, const Attributes& b) {
  const uint8_t mask = a.mask;
  // Fields the mask does not mark are not compared, so two readings that differ only in an
  // unmarked mtime still read alike.
  if (mask != b.mask) return false;
  return (!(mask & DEFAULT_ACL_BIT) || a.default_acl_hash == b.default_acl_hash) &&
         (!(mask & FILE_ACL_BIT) || a.acl_hash == b.acl_hash) &&
         (!(mask & GROUP_BIT) || a.attribs.st_gid == b.attribs.st_gid) &&
         (!(mask & USER_BIT) || a.attribs.st_uid == b.attribs.st_uid) &&
         (!(mask & MODE_BIT) || a.attribs.st_mode == b.attribs.st_mode) &&
         (!(mask & CTIME_BIT) || SameTime(a.attribs.st_ctim, b.attribs.st_ctim)) &&
         (!(mask & MTIME_BIT) || SameTime(a.attribs.st_mtim, b.attribs.st_mtim)) &&
         (!(mask & LOCATION_BIT) || a.location_id == b.location_id);
}

std::optional<Hash128> SingleRecordHash(std::string_view hash_dir, Alphabet alphabet) {
  // Built once, on the first call; index 1 holds the Base32 padding and index 0 serves every other
  // alphabet.
  static const int padding[] = {PaddingOfHash(Base91), PaddingOfHash(Base32)};
  std::array<uint8_t, HASH_BYTES> hash{};
  const size_t n = Decode(std::string(hash_dir), hash.data(), padding[alphabet == Base32],
                          hash.size(), alphabet);
  // Fewer decoded bytes mean the text does not hold a whole hash.
  if (n != HASH_BYTES) return std::nullopt;
  return Hash128(std::string(reinterpret_cast<const char*>(hash.data()), hash.size()));
}

}  // namespace AttributeCodec::merge
