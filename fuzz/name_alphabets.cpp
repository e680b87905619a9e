// The name alphabets on untrusted text and on any bytes:
// - Decode of the input as text, in both alphabets, with every padding a
//   name's digit can give and buffers of several sizes, must not write past
//   `maxDecoded` (guard bytes) and must report at most what fits;
// - Encode of the input as bytes must give alphabet text that Decode turns
//   back into the same bytes.
//
// Input: the first byte picks `split_at` for the round trip, the rest is the
// text and the bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAlphabets.h"

namespace {

using AttributeCodec::Alphabet;

constexpr size_t GUARD = 16;
constexpr uint8_t GUARD_BYTE = 0xA5;
constexpr size_t DECODE_FAILED = size_t(-1);

void Check(bool condition) {
  if (!condition) std::abort();
}

// Decodes into a buffer of exactly `maxDecoded` bytes (at least one, as
// Decode needs) followed by guard bytes that must stay untouched.
size_t GuardedDecode(const std::string& text, int padding, size_t maxDecoded, Alphabet alphabet,
                     std::vector<uint8_t>& buffer) {
  const size_t usable = maxDecoded == 0 ? 1 : maxDecoded;
  buffer.assign(usable + GUARD, GUARD_BYTE);
  const size_t result = AttributeCodec::Decode(text, buffer.data(), padding, maxDecoded, alphabet);
  for (size_t i = usable; i < buffer.size(); ++i) Check(buffer[i] == GUARD_BYTE);
  buffer.resize(usable);
  return result;
}

void DecodeText(const std::string& text) {
  const size_t sizes[] = {0, 1, 2, 3, 4, 5, 16, 17, 18, 20, text.size() / 2, text.size() + 2};
  std::vector<uint8_t> buffer;
  for (Alphabet alphabet : {Alphabet::Base91, Alphabet::Base32}) {
    for (int padding = -1; padding <= 9; ++padding) {
      for (size_t maxDecoded : sizes) {
        const size_t result = GuardedDecode(text, padding, maxDecoded, alphabet, buffer);
        // Only the count that a full buffer carries on with may pass maxDecoded.
        Check(result == DECODE_FAILED || result <= maxDecoded + 1);
      }
    }
  }
}

bool InAlphabet(char c, Alphabet alphabet) {
  if (alphabet == Alphabet::Base32) return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7');
  return c >= 0x20 && c <= 0x7E && c != '.' && c != '/' && c != ':' && c != '\\';
}

void RoundTrip(const uint8_t* bytes, size_t size, size_t split_at) {
  std::vector<uint8_t> buffer;
  for (Alphabet alphabet : {Alphabet::Base91, Alphabet::Base32}) {
    int padding = -1;
    const std::string text = AttributeCodec::Encode(bytes, size, padding, split_at, alphabet);
    Check(size == 0 ? text.empty() && padding == 0 : padding == 1 || padding == 2);
    Check(text.empty() || text.back() != '/');
    for (char c : text) Check(c == '/' || InAlphabet(c, alphabet));
    if (size == 0) continue;

    const size_t result = GuardedDecode(text, padding, size + size_t(padding), alphabet, buffer);
    Check(result == size && std::memcmp(buffer.data(), bytes, size) == 0);
    // The fill after the real bytes is zero.
    for (size_t i = size; i < buffer.size(); ++i) Check(buffer[i] == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split_choices[] = {0, 1, 2, 3, 4, 5, 20, 250};
  const size_t split_at = split_choices[data[0] % 8];
  ++data;
  --size;
  DecodeText(std::string(reinterpret_cast<const char*>(data), size));
  RoundTrip(data, size, split_at);
  return 0;
}
