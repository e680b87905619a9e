#include "ClientFS/AttributeCodecAlphabets.h"

#include <array>
#include <cstring>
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
  for (size_t tail_bit = bit % 8; pair < pairs; tail_bit += PER_LOAD * Bits) {
    emit_from(tail, tail_bit, std::min(PER_LOAD, pairs - pair));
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

// Writes the bits of `text`'s pairs into `decoded` and returns how many bytes
// it touched, or nothing when a full buffer ends decoding with `maxDecoded`.
// The radix and block width are constants, as in EncodeBlocks.
template <uint32_t Radix, size_t Bits>
std::optional<size_t> WritePairs(const std::string& text, const uint8_t* decode, uint8_t* decoded,
                                 size_t maxDecoded) {
  size_t current = 0;  // the byte under way
  size_t used = 0;     // its bits already taken
  for (size_t i = 0; i < text.size(); i += 2) {
    const uint32_t value = uint32_t(decode[static_cast<unsigned char>(text[i])]) * Radix +
                           decode[static_cast<unsigned char>(text[i + 1])];
    // Out-of-alphabet Base91 characters can exceed `bits`; the cut drops the excess.
    uint16_t bits = uint16_t(value << (16 - Bits));
    const size_t free_bits = 8 - used;
    decoded[current] |= uint8_t(bits >> (8 + used));
    bits = uint16_t(bits << free_bits);
    const size_t remaining = Bits - free_bits;  // always at least 2
    // The rest of the pair goes into whole bytes; when it ends on a byte
    // boundary the last of these writes clears the next byte under way.
    for (size_t written = 0; written <= remaining / 8; ++written) {
      if (current + 1 >= maxDecoded) {
        // When the pair's first bits completed the buffer's last byte, the
        // count goes on as if the byte after it had been written.
        if (written == 0) return maxDecoded + 1;
        return std::nullopt;
      }
      decoded[++current] = uint8_t(bits >> 8);
      bits = uint16_t(bits << 8);
    }
    used = remaining % 8;
  }
  return current + 1;
}

}  // namespace

size_t Decode(std::string input, uint8_t* decoded, int padding, size_t maxDecoded,
              Alphabet alphabet) {
  const AlphabetTables& tables = TablesFor(alphabet);
  // One pass drops the slashes and checks the characters; an odd length
  // still takes precedence over a bad character.
  const bool base32 = alphabet == Alphabet::Base32;
  bool invalid = false;
  size_t kept = 0;
  for (const char c : input) {
    if (c == '/') continue;
    const auto byte = static_cast<unsigned char>(c);
    invalid |= byte >= 0x80 || (base32 && tables.decode[byte] == INVALID);
    input[kept++] = c;
  }
  input.resize(kept);
  if (input.size() % 2 != 0) return 0;
  if (invalid) return size_t(-1);

  decoded[0] = 0;
  size_t produced = 1;
  if (maxDecoded != 0 && !input.empty()) {
    const std::optional<size_t> touched =
        alphabet == Alphabet::Base32
            ? WritePairs<32, 10>(input, tables.decode, decoded, maxDecoded)
            : WritePairs<91, 13>(input, tables.decode, decoded, maxDecoded);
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

std::optional<size_t> PayloadBytesFitting(size_t header, size_t most, size_t chars,
                                          size_t split_at, Alphabet alphabet) {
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
