#include "ClientFS/AttributeCodecAlphabets.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>

#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace {

constexpr uint8_t INVALID = 0x80;

// Printable ASCII without '.', '/', ':' and '\', in code order.
constexpr char encode_mapping[] =
    " !\"#$%&'()*+,-0123456789;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_`abcdefghijklmnopqrstuvwxyz{|}~";
constexpr char base32_encode_mapping[] = "abcdefghijklmnopqrstuvwxyz234567";
static_assert(sizeof encode_mapping - 1 == 91 && sizeof base32_encode_mapping - 1 == 32);

template <size_t N>
constexpr std::array<uint8_t, 128> InverseOf(const char (&encode)[N]) {
  std::array<uint8_t, 128> decode{};
  decode.fill(INVALID);
  for (size_t i = 0; i + 1 < N; ++i) decode[static_cast<unsigned char>(encode[i])] = uint8_t(i);
  return decode;
}
constexpr std::array<uint8_t, 128> decode_mapping = InverseOf(encode_mapping);
constexpr std::array<uint8_t, 128> base32_decode_mapping = InverseOf(base32_encode_mapping);

struct AlphabetTables {
  const char* encode;
  const uint8_t* decode;
  uint16_t radix;
  size_t bits;  // carried by one pair of characters
};

const AlphabetTables& TablesFor(Alphabet alphabet) {
  static constexpr AlphabetTables base91{encode_mapping, decode_mapping.data(), 91, 13};
  static constexpr AlphabetTables base32{base32_encode_mapping, base32_decode_mapping.data(), 32,
                                         10};
  return alphabet == Alphabet::Base32 ? base32 : base91;
}

// An upper bound of the '/' that `split_at` puts into `chars` characters.
size_t SlashAllowance(size_t chars, size_t split_at) {
  if (split_at == 0) return 0;
  return chars / (split_at > 1 ? split_at - 1 : 1);
}

// The two characters of every block value, so that a block costs one lookup.
template <uint32_t Radix, size_t Bits, size_t N>
constexpr std::array<std::array<char, 2>, size_t{1} << Bits> PairsOf(const char (&encode)[N]) {
  std::array<std::array<char, 2>, size_t{1} << Bits> pairs{};
  for (uint32_t block = 0; block < pairs.size(); ++block) {
    pairs[block] = {encode[block / Radix], encode[block % Radix]};
  }
  return pairs;
}
constexpr auto base91_pairs = PairsOf<91, 13>(encode_mapping);
constexpr auto base32_pairs = PairsOf<32, 10>(base32_encode_mapping);

// Writes the characters of `pairs` blocks of the input to `out`, with a '/'
// after every character that brings the text's length (slashes included) to
// a multiple of `split_at`, except after the last one. Blocks are cut from
// one 8-byte load at a time; the last bytes are read from a zero-filled copy,
// which is also the zero fill of the last block.
template <size_t Bits, typename PairTable>
void EncodeBlocks(const uint8_t* input, size_t input_len, size_t pairs, size_t split_at,
                  const PairTable& table, char* out) {
  constexpr size_t PER_LOAD = (64 - 7) / Bits;  // blocks that one load holds at any bit offset
  constexpr uint64_t MASK = (uint64_t{1} << Bits) - 1;
  // Characters that may still be written before a '/' is due.
  size_t room = split_at == 0 ? SIZE_MAX : split_at;
  const size_t later_room = split_at > 1 ? split_at - 1 : 1;
  const auto put = [&](char c, bool may_split) {
    *out++ = c;
    if (--room == 0 && may_split) {
      *out++ = '/';
      room = later_room;
    }
  };
  size_t pair = 0;
  const auto emit_from = [&](const uint8_t* bytes, size_t bit, size_t count) {
    const uint64_t loaded = LoadBigEndian64(bytes + bit / 8) << (bit % 8);
    for (size_t k = 1; k <= count; ++k, ++pair) {
      const auto& chars = table[(loaded >> (64 - k * Bits)) & MASK];
      if (room > 2) {
        std::memcpy(out, chars.data(), 2);
        out += 2;
        room -= 2;
      } else {
        put(chars[0], true);
        put(chars[1], pair + 1 < pairs);
      }
    }
  };
  size_t bit = 0;
  for (; pair + PER_LOAD <= pairs && bit / 8 + 8 <= input_len; bit += PER_LOAD * Bits) {
    emit_from(input, bit, PER_LOAD);
  }
  // At most eight bytes are left from here.
  uint8_t tail[32] = {};
  std::memcpy(tail, input + bit / 8, input_len - bit / 8);
  size_t tail_bit = bit % 8;
  while (pair < pairs) {  // emit_from counts the pairs it emits
    emit_from(tail, tail_bit, std::min(PER_LOAD, pairs - pair));
    tail_bit += PER_LOAD * Bits;
  }
}

// The last '/' of text[0, size) moved as AvoidReservedLastComponent says.
void AvoidReservedIn(char* text, size_t size, size_t first) {
  const std::string_view view(text, size);
  const size_t p = view.rfind('/');
  if (p == std::string_view::npos || !IsWindowsReservedName(view.substr(p + 1))) return;
  if (p > first && p >= 2 && text[p - 2] != '/') {
    std::swap(text[p - 1], text[p]);
  } else {
    std::swap(text[p], text[p + 1]);
  }
}

}  // namespace

void EncodeAppend(std::string& text, const uint8_t* input, size_t input_len, int& padding,
                  size_t split_at, Alphabet alphabet) {
  padding = 0;
  if (input_len == 0) return;
  const AlphabetTables& tables = TablesFor(alphabet);
  const size_t pairs = (8 * input_len + tables.bits - 1) / tables.bits;
  const size_t start = text.size();
  text.resize(start + EncodedSize(input_len, split_at, alphabet));
  char* out = text.data() + start;
  if (alphabet == Alphabet::Base32) {
    EncodeBlocks<10>(input, input_len, pairs, split_at, base32_pairs, out);
  } else {
    EncodeBlocks<13>(input, input_len, pairs, split_at, base91_pairs, out);
  }
  // floor(bits * characters / 16) - input_len + 1: 1, or 2 when the zero fill
  // of the last block is a byte or more.
  padding = int(tables.bits * pairs / 8 - input_len + 1);
  if (alphabet == Alphabet::Base32) AvoidReservedIn(out, text.size() - start, 1);
}

std::string Encode(const uint8_t* input, size_t input_len, int& padding, size_t split_at,
                   Alphabet alphabet) {
  std::string text;
  EncodeAppend(text, input, input_len, padding, split_at, alphabet);
  return text;
}

namespace {

// Texts up to this long are decoded without touching the heap: every name
// of an object fits.
constexpr size_t STACK_TEXT_CHARS = 4096;

// The text without its slashes: `input` itself when it has none, else its
// pieces gathered into `room`, or onto the heap when it is too long for it.
std::string_view WithoutSlashes(std::string_view input, char (&room)[STACK_TEXT_CHARS],
                                std::unique_ptr<char[]>& heap) {
  size_t slash = input.find('/');
  if (slash == std::string_view::npos) return input;
  char* text = room;
  if (input.size() > STACK_TEXT_CHARS) {
    heap = std::make_unique_for_overwrite<char[]>(input.size());
    text = heap.get();
  }
  size_t kept = 0;
  for (size_t start = 0; start <= input.size(); slash = input.find('/', start)) {
    const size_t end = std::min(slash, input.size());
    std::memcpy(text + kept, input.data() + start, end - start);
    kept += end - start;
    start = end + 1;
  }
  return {text, kept};
}

// Characters of 0x80 and above are never valid; Base32 checks its
// alphabet too, while Base91 decodes the rest whatever they are.
bool HasInvalidCharacter(std::string_view text, const uint8_t* decode, bool base32) {
  unsigned seen = 0;
  if (base32) {
    for (const char c : text) seen |= uint8_t(c) | decode[uint8_t(c) & 0x7F];
    return (seen & INVALID) != 0;
  }
  // Eight characters at a time: only their top bits matter.
  uint64_t seen_words = 0;
  size_t k = 0;
  for (; k + 8 <= text.size(); k += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + k, sizeof word);
    seen_words |= word;
  }
  for (; k < text.size(); ++k) seen |= uint8_t(text[k]);
  return (seen & INVALID) != 0 || (seen_words & 0x8080808080808080) != 0;
}

template <uint32_t Radix, size_t Bits>
uint64_t PairValue(const char* pair, const uint8_t* decode) {
  // Out-of-alphabet Base91 characters can exceed `Bits`; the excess is dropped.
  constexpr uint64_t MASK = (uint64_t(1) << Bits) - 1;
  return (uint64_t(decode[uint8_t(pair[0])]) * Radix + decode[uint8_t(pair[1])]) & MASK;
}

// The bits of `count` pairs, the first pair's most significant.
template <uint32_t Radix, size_t Bits>
uint64_t PackPairs(const char* text, size_t count, const uint8_t* decode) {
  uint64_t bits = 0;
  for (size_t k = 0; k < count; ++k)
    bits = bits << Bits | PairValue<Radix, Bits>(text + 2 * k, decode);
  return bits;
}

// The low `Bytes` bytes of `value`, most significant first, in one store.
template <size_t Bytes>
void StoreBigEndian(uint8_t* out, uint64_t value) {
  static_assert(Bytes > 0 && Bytes <= 8);
  uint8_t word[8];
  StoreBigEndian64(word, value << (64 - 8 * Bytes));
  std::memcpy(out, word, Bytes);
}

// Writes the bit stream of `pairs` pairs of `text` into `decoded`, most
// significant bit first, and returns how many bytes the decoder counts as
// produced, or nothing when a full buffer ends decoding with `maxDecoded`.
// The radix and block width are constants, as in EncodeBlocks.
template <uint32_t Radix, size_t Bits>
std::optional<size_t> WritePairs(const char* text, size_t pairs, const uint8_t* decode,
                                 uint8_t* decoded, size_t maxDecoded) {
  const size_t last_byte = Bits * pairs / 8;  // the byte under way after the last pair
  // A full buffer stops the decoder at the pair that would write byte
  // `maxDecoded`; the bytes before it then hold whole stream bits.
  const bool full = last_byte >= maxDecoded;
  const size_t bytes = full ? maxDecoded : last_byte + 1;
  const size_t used_pairs = full ? (8 * maxDecoded + Bits - 1) / Bits : pairs;

  // Groups of pairs that end on a byte boundary go out whole, as two halves
  // that each fit a 64-bit number.
  constexpr size_t GROUP_PAIRS = 8 / std::gcd(Bits, size_t(8));
  constexpr size_t GROUP_BYTES = Bits * GROUP_PAIRS / 8;
  constexpr size_t HALF_BITS = Bits * GROUP_PAIRS / 2;
  constexpr size_t HALF_SPILL = HALF_BITS % 8;  // bits of the first half in the second's bytes
  size_t pair = 0;
  size_t out = 0;
  for (; pair + GROUP_PAIRS <= used_pairs && out + GROUP_BYTES <= bytes; pair += GROUP_PAIRS) {
    const char* group = text + 2 * pair;
    const uint64_t first = PackPairs<Radix, Bits>(group, GROUP_PAIRS / 2, decode);
    const uint64_t second = PackPairs<Radix, Bits>(group + GROUP_PAIRS, GROUP_PAIRS / 2, decode);
    StoreBigEndian<HALF_BITS / 8>(decoded + out, first >> HALF_SPILL);
    StoreBigEndian<(HALF_SPILL + HALF_BITS) / 8>(
        decoded + out + HALF_BITS / 8,
        (first & ((uint64_t(1) << HALF_SPILL) - 1)) << HALF_BITS | second);
    out += GROUP_BYTES;
  }
  uint64_t pending = 0;  // low `pending_bits` bits not yet written
  size_t pending_bits = 0;
  for (; pair < used_pairs && out < bytes; ++pair) {
    pending = pending << Bits | PairValue<Radix, Bits>(text + 2 * pair, decode);
    pending_bits += Bits;
    while (pending_bits >= 8 && out < bytes) {
      pending_bits -= 8;
      decoded[out++] = uint8_t(pending >> pending_bits);
    }
  }
  // The zero-filled rest of the last pair.
  if (out < bytes) decoded[out] = uint8_t(pending << (8 - pending_bits));
  if (!full) return last_byte + 1;
  // The pair that hit the full buffer: when its first bits completed the
  // buffer's last byte, the count goes on as if the byte after it had been
  // written.
  const size_t under_way = Bits * (used_pairs - 1) / 8;
  if (under_way + 1 == maxDecoded) return maxDecoded + 1;
  return std::nullopt;
}

}  // namespace

size_t Decode(std::string_view input, uint8_t* decoded, int padding, size_t maxDecoded,
              Alphabet alphabet) {
  const AlphabetTables& tables = TablesFor(alphabet);
  char room[STACK_TEXT_CHARS];
  std::unique_ptr<char[]> heap;
  const std::string_view text = WithoutSlashes(input, room, heap);
  // An odd length takes precedence over a bad character.
  if (text.size() % 2 != 0) return 0;
  const bool base32 = alphabet == Alphabet::Base32;
  if (HasInvalidCharacter(text, tables.decode, base32)) return size_t(-1);

  decoded[0] = 0;
  size_t produced = 1;
  if (maxDecoded != 0 && !text.empty()) {
    const size_t pairs = text.size() / 2;
    const std::optional<size_t> touched =
        base32 ? WritePairs<32, 10>(text.data(), pairs, tables.decode, decoded, maxDecoded)
               : WritePairs<91, 13>(text.data(), pairs, tables.decode, decoded, maxDecoded);
    if (!touched) return maxDecoded;
    produced = *touched;
  }
  // A negative padding widens to a huge value and so always fails.
  if (uint64_t(produced) >= uint64_t(int64_t(padding))) return produced - size_t(padding);
  Logging::Print(Logging::WARNING, "Ignoring ill-formed encoding to avoid more serious crashes");
  return size_t(-1);
}

bool IsWindowsReservedName(std::string_view component) {
  const std::string_view stem = component.substr(0, component.find('.'));
  if (stem.size() != 3 && stem.size() != 4) return false;
  char lower[4];
  for (size_t i = 0; i < stem.size(); ++i) {
    const char c = stem[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  const std::string_view name(lower, 3);
  if (stem.size() == 3) return name == "con" || name == "prn" || name == "aux" || name == "nul";
  return (name == "com" || name == "lpt") && lower[3] >= '0' && lower[3] <= '9';
}

void AvoidReservedLastComponent(std::string& name, size_t first) {
  AvoidReservedIn(name.data(), name.size(), first);
}

size_t EncodedSize(size_t bytes, size_t split_at, Alphabet alphabet) {
  const size_t bits = TablesFor(alphabet).bits;
  const size_t chars = 2 * ((8 * bytes + bits - 1) / bits);
  // A '/' follows every character that brings the text to a multiple of
  // split_at, except the last character.
  if (split_at == 0 || chars < 2) return chars;
  if (split_at == 1) return 2 * chars - 1;
  return chars + (chars - 2) / (split_at - 1);
}

std::optional<size_t> PayloadBytesFitting(size_t header, size_t most, size_t chars, size_t split_at,
                                          Alphabet alphabet) {
  if (EncodedSize(header, split_at, alphabet) > chars) return std::nullopt;
  // The length grows with the bytes, so the largest count that fits is found
  // by bisection: `low` always fits, `high` + 1 never does.
  size_t low = 0;
  size_t high = most;
  while (low < high) {
    const size_t middle = low + (high - low + 1) / 2;
    if (EncodedSize(header + middle, split_at, alphabet) <= chars) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

size_t EstEncodedSizeChars(size_t dataSizeBytes, size_t split_at, Alphabet alphabet) {
  size_t chars;
  if (alphabet == Alphabet::Base32) {
    chars = 2 * ((8 * dataSizeBytes + 9) / 10);
  } else {
    chars = (128 * dataSizeBytes / 13 + 7) / 8;
    if (chars % 2 != 0) ++chars;
  }
  return chars + SlashAllowance(chars, split_at);
}

size_t EstDataSizeBytes(size_t encodedSizeChars, size_t split_at) {
  // split_at 0 puts no '/' into the text, so every character carries data.
  const size_t component = split_at + 1;
  const size_t slashes = (split_at == 0 || component == 0) ? 0 : encodedSizeChars / component;
  const size_t chars = encodedSizeChars - slashes;
  return 13 * (chars / 2) / 8;
}

}  // namespace AttributeCodec
