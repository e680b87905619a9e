/*
 * Escapes, unescapes and splits TAB-separated listing and plan fields, and reads their decimal
 * times. AppendEscaped finds the bytes to escape by testing eight bytes at once with the zero-byte
 * trick on a word. AppendUnescaped reports where the first unknown escape starts so the caller can
 * warn. ReadTime parses up to 19 digits itself and hands anything else to strtoull.
 */
#include "tools/sidefiles/ListingText.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace sidefiles {

namespace {

// A lookup table of the three bytes that get a backslash, indexed by unsigned byte value.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> escaped{};
  escaped['\t'] = escaped['\n'] = escaped['\\'] = true;
  return escaped;
}();

constexpr uint64_t kEveryByte = 0x0101010101010101;

// True when one of the eight bytes of `word` is 0. Borrows can set high bits
// above a zero byte, but never without one.
constexpr bool HasZeroByte(uint64_t word) {
  return ((word - kEveryByte) & ~word & (kEveryByte * 0x80)) != 0;
}

bool HasEscapedByte(const char* eight) {
  uint64_t word;
  std::memcpy(&word, eight, sizeof word);
  // XOR with a byte repeated in all eight lanes turns each lane equal to it into 0, so the word
  // holds a TAB, LF or backslash only if one XOR result has a zero byte.
  return HasZeroByte(word ^ (kEveryByte * '\t')) || HasZeroByte(word ^ (kEveryByte * '\n')) ||
         HasZeroByte(word ^ (kEveryByte * '\\'));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

uint64_t ReadWithStrtoull(std::string_view field) {
  return std::strtoull(std::string(field).c_str(), nullptr, 10);
}

}  // namespace

// Plain runs are copied whole and skipped eight bytes at a time: most keys
// have nothing to escape.
void AppendEscaped(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size();) {
    // A block of eight with none of the three bytes is skipped, and a short tail or a block with a
    // hit is checked byte by byte.
    if (i + 8 <= text.size() && !HasEscapedByte(text.data() + i)) {
      i += 8;
      continue;
    }
    for (const size_t stop = std::min(i + 8, text.size()); i < stop; ++i) {
      const char c = text[i];
      if (!kEscaped[static_cast<unsigned char>(c)]) continue;
      // Flushes the plain run since the last escaped byte, then writes the escape in its place.
      out.append(text.substr(plain, i - plain));
      out += '\\';
      out += c == '\t' ? 't' : c == '\n' ? 'n' : '\\';
      plain = i + 1;
    }
  }
  out.append(text.substr(plain));
}

std::string Escape(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  AppendEscaped(escaped, text);
  return escaped;
}

size_t AppendUnescaped(std::string& out, std::string_view text) {
  size_t unknown = std::string_view::npos;
  size_t consumed = 0;
  // The loop stops at a backslash that ends the text, which is then copied as it is by the final
  // append.
  for (size_t backslash = text.find('\\');
       backslash != std::string_view::npos && backslash + 1 < text.size();
       backslash = text.find('\\')) {
    out.append(text.substr(0, backslash));
    const char next = text[backslash + 1];
    if (next == 't') {
      out += '\t';
    } else if (next == 'n') {
      out += '\n';
    } else {
      // `consumed` keeps the offset in the original text, e.g. "\tx\q" unescapes to TAB, "x", "q"
      // and returns 3, where "\q" starts.
      if (next != '\\' && unknown == std::string_view::npos) unknown = consumed + backslash;
      out += next;
    }
    text.remove_prefix(backslash + 2);
    consumed += backslash + 2;
  }
  out.append(text);
  return unknown;
}

std::string Unescape(const std::string& text) {
  std::string plain;
  plain.reserve(text.size());
  AppendUnescaped(plain, text);
  return plain;
}

void SplitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  // Empty fields are kept, e.g. "a\t\tb" gives "a", "" and "b".
  for (size_t tab; (tab = line.find('\t')) != std::string_view::npos; line.remove_prefix(tab + 1)) {
    fields.push_back(line.substr(0, tab));
  }
  fields.push_back(line);
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string_view> views;
  SplitFields(line, views);
  // Copies the views into owned strings, since they point into `line`.
  return std::vector<std::string>(views.begin(), views.end());
}

ListingTime ReadTime(std::string_view field) {
  // Up to 19 digits cannot overflow: the common case needs no copy for
  // strtoull, which reads the rest (signs, spaces, overflow) as it must.
  constexpr size_t kSafeDigits = 19;
  uint64_t value = 0;
  size_t digits = 0;
  for (; digits < field.size(); ++digits) {
    const unsigned digit = static_cast<unsigned char>(field[digits]) - unsigned('0');
    if (digit > 9) break;
    // At a twentieth digit the whole field is read by strtoull instead, and it counts as decimal
    // only if every byte from there on is a digit.
    if (digits == kSafeDigits) {
      return {ReadWithStrtoull(field), std::all_of(field.begin() + digits, field.end(), IsDigit)};
    }
    value = value * 10 + digit;
  }
  // A field that starts with no digit, such as " 5" or "x", is read by strtoull (here 5 and 0) and
  // is never decimal.
  if (digits == 0) return {ReadWithStrtoull(field), false};
  // Digits followed by anything else, e.g. "12a", give 12 and not decimal.
  return {value, digits == field.size()};
}

}  // namespace sidefiles
