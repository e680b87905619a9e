#include "ClientFS/SanitiseBuffer.h"

#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kEscape = 0x1b;

bool StartsRun(unsigned char byte) {
  return byte >= 0x80 || (byte < 0x20 && byte != '\t' && byte != '\n' && byte != kEscape);
}

// Inside a run, TAB, LF and ESC are escaped too.
bool ContinuesRun(unsigned char byte) {
  return byte != 0 && (byte < 0x20 || byte >= 0x80);
}

void AppendHex(std::string& out, uint64_t value) {
  fmt::format_to(std::back_inserter(out), "\\x{:02x}", value);
}

void AppendControlEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case 0x07:
      out += "\\g";
      break;
    case 0x08:
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case kEscape:
      out += "\\E";
      break;
    default:
      AppendHex(out, byte);
  }
}

// What one run of bytes becomes: its escapes, and its text form, which shows
// the code points of the UTF-8 sequences it holds.
struct RunEscapes {
  std::string escapes;
  std::string text;
  bool good_utf8 = false;
};

// Takes a lead byte and as many of its continuation bytes as follow; returns
// the index after the bytes taken.
size_t EscapeUtf8Sequence(const unsigned char* bytes, size_t index, size_t limit, RunEscapes& run) {
  const unsigned char lead = bytes[index];
  const int leading_ones = std::countl_one(lead);
  const int continuations = leading_ones - 1;
  uint64_t value = lead & (0x7f >> leading_ones);
  AppendHex(run.escapes, lead);
  size_t next = index + 1;
  int taken = 0;
  while (taken < continuations && next < limit && (bytes[next] & 0xc0) == 0x80) {
    value = value << 6 | (bytes[next] & 0x3f);
    AppendHex(run.escapes, bytes[next]);
    ++next;
    ++taken;
  }
  if (taken == continuations && value != 0) {
    AppendHex(run.text, value);
    run.good_utf8 = true;
  } else {
    run.text.append(next - index, '?');
  }
  return next;
}

// Escapes the byte at index (with its sequence, for a UTF-8 lead byte);
// returns the index after what it took.
size_t EscapeRunByte(const unsigned char* bytes, size_t index, size_t limit, RunEscapes& run) {
  const unsigned char byte = bytes[index];
  if (byte >= 0xc0) return EscapeUtf8Sequence(bytes, index, limit, run);
  if (byte >= 0x80) {
    AppendHex(run.escapes, byte);
    run.text += '?';
  } else {
    AppendControlEscape(run.escapes, byte);
    AppendControlEscape(run.text, byte);
  }
  return index + 1;
}

}  // namespace

void SanitiseBuffer(char* l_buffer, size_t logBufferSize) {
  struct Replacement {
    size_t originalIndex;
    size_t deletion;
    std::string injection;
    std::string injectionU;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(l_buffer);
  std::vector<Replacement> replacements;
  size_t deletions = 0;
  size_t injections = 0;
  size_t injectionsU = 0;

  size_t index = 0;
  while (index < logBufferSize && bytes[index] != 0) {
    if (!StartsRun(bytes[index])) {
      ++index;
      continue;
    }
    const size_t start = index;
    RunEscapes run;
    while (index < logBufferSize && ContinuesRun(bytes[index])) {
      index = EscapeRunByte(bytes, index, logBufferSize, run);
    }
    Replacement& replacement = replacements.emplace_back(Replacement{
        start, index - start, "{" + run.escapes + "}", run.good_utf8 ? "[U" + run.text + "]" : ""});
    deletions += replacement.deletion;
    injections += replacement.injection.size();
    injectionsU += replacement.injectionU.size();
  }
  if (replacements.empty()) return;

  // Keep what fits: all escapes with as many code point texts as fit, or no
  // code point texts, or, once the escapes do not fit either, '?' per byte.
  const size_t stop = index;
  const size_t escaped_length = stop - deletions + injections;
  if (escaped_length + injectionsU >= logBufferSize) {
    if (escaped_length < logBufferSize) {
      size_t kept = 0;
      bool full = false;
      for (Replacement& replacement : replacements) {
        kept += replacement.injectionU.size();
        full = full || escaped_length + kept >= logBufferSize;
        if (full) replacement.injectionU.clear();
      }
    } else {
      size_t running_length = stop;
      for (Replacement& replacement : replacements) {
        replacement.injectionU.clear();
        running_length += replacement.injection.size() - replacement.deletion;
        if (running_length >= logBufferSize)
          replacement.injection.assign(replacement.deletion, '?');
      }
    }
  }

  std::string result;
  size_t copied = 0;
  for (const Replacement& replacement : replacements) {
    result.append(l_buffer + copied, replacement.originalIndex - copied);
    result += replacement.injection;
    result += replacement.injectionU;
    copied = replacement.originalIndex + replacement.deletion;
  }
  result.append(l_buffer + copied, stop - copied);
  std::memcpy(l_buffer, result.data(), result.size());
  // Without a NUL in the buffer nothing grew, and there is none to write.
  if (result.size() < logBufferSize) l_buffer[result.size()] = '\0';
}
