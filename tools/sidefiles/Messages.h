#pragma once

// The lines the program writes on standard error, and how they show the
// listing text they quote.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace sidefiles {

// "tamo-sidefiles: ", the message and LF: one line of standard error.
std::string MessageLine(const std::string& message);

// Writes the message's line to `stream` in one call, so that the lines of a
// run never mix.
void WriteMessage(FILE* stream, const std::string& message);

// Input text shown in a message: no more than this many of its bytes.
inline constexpr size_t kEchoBytes = 300;

// `text` as a message shows it: TAB as "\t", CR as "\r", a backslash as
// "\\" (so that a listing's escaped TAB and a real one read apart), every
// other control byte and every byte of 0x80 and above as "\x" and two hex
// digits, other bytes as they are. Text longer than kEchoBytes is cut there
// and ends in "... (N bytes)", N being its whole length.
std::string Echo(std::string_view text);

// Echo of a whole listing line, with a hint when the line has no TAB but has
// spaces: the fields were most likely separated by spaces.
std::string EchoLine(std::string_view line);

}  // namespace sidefiles
