#pragma once

// Bytes to key-safe text and back: Base91 for the legacy folder, Base32 for
// ".qb". Encode cuts the text into path components; the padding count it
// reports must travel with the text so Decode can tell real bytes from fill.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ClientFS/AttributeCodecFolders.h"

namespace AttributeCodec {

// `split_at` 0 inserts no '/'. Every alphabet value but Base32 means Base91.
std::string Encode(const uint8_t* input, size_t input_len, int& padding, size_t split_at,
                   Alphabet alphabet);
// Encode's text appended to `text`, for names built around it in place.
void EncodeAppend(std::string& text, const uint8_t* input, size_t input_len, int& padding,
                  size_t split_at, Alphabet alphabet);

// Writes at most `maxDecoded` bytes (and always decoded[0], so the buffer
// needs at least one byte). Returns the count of real bytes, 0 for a text of
// odd length, or (size_t)-1 for an invalid text or a padding larger than what
// was decoded. A full buffer stops decoding early; see the source for the
// exact result then, which readers of fixed-size hashes rely on.
size_t Decode(std::string_view input, uint8_t* decoded, int padding, size_t maxDecoded,
              Alphabet alphabet);

// "con", "prn", "aux", "nul", "com0"-"com9" and "lpt0"-"lpt9", ignoring case
// and anything from the first '.'.
bool IsWindowsReservedName(std::string_view component);

// Moves the last '/' of `name` by one place when the last component is a
// reserved name: left when the previous component can spare a character (and
// the '/' stands after index `first`), else right into the reserved name.
void AvoidReservedLastComponent(std::string& name, size_t first);

// The exact length of the text Encode makes of `bytes` bytes, its '/'
// included.
size_t EncodedSize(size_t bytes, size_t split_at, Alphabet alphabet);
// The most payload bytes, at most `most`, that Encode turns into a text of
// at most `chars` characters together with `header` bytes in front of them;
// none when even the header alone is longer.
std::optional<size_t> PayloadBytesFitting(size_t header, size_t most, size_t chars,
                                          size_t split_at, Alphabet alphabet);

// Estimates of encoded length (slashes included) and of the data a Base91
// text of a given length carries.
size_t EstEncodedSizeChars(size_t dataSizeBytes, size_t split_at, Alphabet alphabet);
size_t EstDataSizeBytes(size_t encodedSizeChars, size_t split_at);

}  // namespace AttributeCodec
