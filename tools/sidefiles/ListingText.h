#pragma once

// The text rules of listing and plan lines: TAB-separated fields in which
// TAB, LF and backslash are escaped with a backslash.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sidefiles {

std::string Escape(const std::string& text);
// Escape(text) appended to `out`.
void AppendEscaped(std::string& out, std::string_view text);
// "\t" and "\n" stand for TAB and LF, a backslash before any other character
// for that character; a final lone backslash stays as it is.
std::string Unescape(const std::string& text);
// Unescape(text) appended to `out`. Returns where in `text` the first escape
// of a character other than t, n and backslash starts, which Escape never
// writes: a key that came so far unescaped loses its backslashes. npos when
// there is none.
size_t AppendUnescaped(std::string& out, std::string_view text);
// The line split at every TAB; k TABs give k + 1 fields, empty ones kept.
std::vector<std::string> Fields(const std::string& line);
// Fields as views into `line`, into a vector that the caller reuses.
void SplitFields(std::string_view line, std::vector<std::string_view>& fields);
// A listing time in milliseconds, read as strtoull reads it (never fails),
// and whether the field was nothing but decimal digits, as it should be.
struct ListingTime {
  uint64_t ms;
  bool decimal;
};
ListingTime ReadTime(std::string_view field);

}  // namespace sidefiles
