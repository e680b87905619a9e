/*
 * Implements the string field codec on top of the checked byte helpers, the default realtime clock
 * and its conversion to 40.8 fixed-point seconds, and Blake3 hashing. The hash takes an optional
 * salt that is fed after the input, and its output is cut to the requested size. Every overload of
 * Hash ends in HashInto.
 */
#include "ClientFS/AttributeCodecFields.h"

#include <blake3.h>

#include <cstring>

namespace AttributeCodec {

bool store_str(uint8_t* buffer, size_t& offset, const char* val, size_t avail) {
  // `val` must be NUL-terminated and non-null.
  const size_t length = std::strlen(val);
  // Both checks come before any write, so a refused string leaves the buffer and `offset`
  // untouched.
  if (length > MAX_STRING_FIELD || !FitsAt(offset, 2 + length, avail)) return false;
  store_16(buffer + offset, uint16_t(length));
  std::memcpy(buffer + offset + 2, val, length);
  offset += 2 + length;
  return true;
}

bool get_str(const uint8_t* buffer, std::string& val, size_t& offset, size_t avail) {
  uint16_t length;
  // If the length bytes are missing, `offset` stays put; if the body is then refused, it stays
  // past the two length bytes. A length of 0x4000 is refused.
  if (!get_16<2>(buffer, length, offset, avail)) return false;
  if (length > MAX_STRING_FIELD || !FitsAt(offset, length, avail)) return false;
  val.assign(reinterpret_cast<const char*>(buffer + offset), length);
  offset += length;
  return true;
}

timespec RealtimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

Time40_8sec NowTime40_8sec(const char* /*debugWhere*/) {
  // Goes through the replaceable `Now`. For 1000 s and 500000000 ns, the step count is 500000000 /
  // 3906250 = 128, giving (1000 << 8) + 128 = 256128.
  const timespec ts = Now();
  // 3906250 ns is 1/256 s. Unsigned arithmetic gives the same bits as the
  // signed formula without its overflow on extreme clock values.
  return (uint64_t(ts.tv_sec) << 8) + uint64_t(int64_t(ts.tv_nsec) / 3906250);
}

}  // namespace AttributeCodec

void Blake3Hasher::HashInto(const uint8_t* input, size_t input_len, const uint8_t* salt,
                            size_t salt_len, uint8_t* out, size_t out_size) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, input, input_len);
  // The salt is streamed after the input, so the result equals the plain hash of input followed by
  // salt; a null or empty salt gives the unsalted hash.
  if (salt != nullptr && salt_len != 0) blake3_hasher_update(&hasher, salt, salt_len);
  blake3_hasher_finalize(&hasher, out, out_size);
}

std::string Blake3Hasher::Hash(const uint8_t* input, size_t input_len, const uint8_t* salt,
                               size_t salt_len, size_t out_size) {
  std::string out(out_size, '\0');
  HashInto(input, input_len, salt, salt_len, reinterpret_cast<uint8_t*>(out.data()), out_size);
  return out;
}

std::string Blake3Hasher::Hash(const char* input, size_t out_size) {
  // `input` must be non-null and NUL-terminated.
  return Hash(reinterpret_cast<const uint8_t*>(input), std::strlen(input), nullptr, 0, out_size);
}

std::string Blake3Hasher::Hash(const std::vector<uint8_t>& input, size_t out_size) {
  return Hash(ByteRange(input.begin(), input.end()), out_size);
}

std::string Blake3Hasher::Hash(const ByteRange& input, size_t out_size) {
  const size_t length = size_t(input.second - input.first);
  // An empty range passes a null pointer instead of dereferencing its end iterator.
  return Hash(length == 0 ? nullptr : &*input.first, length, nullptr, 0, out_size);
}
