#pragma once

// Cleans a log text in place: control characters other than TAB, LF and ESC
// and raw bytes of 0x80 and above become visible escapes, "{\x07}" or "{\g}",
// with "[U\xe9]" after a valid UTF-8 sequence, while the text still fits its
// buffer of logBufferSize bytes. Where they do not fit, each such byte
// becomes '?' instead.
#include <cstddef>

void SanitiseBuffer(char* l_buffer, size_t logBufferSize);
