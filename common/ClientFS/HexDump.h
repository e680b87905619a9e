#pragma once

// Memory dumps through the logger, one log message per row of 16 bytes.

#include <cstddef>

#include "ClientFS/Logging.h"

namespace Logging {

// Logs the address, then the rows in hex, numbered from offset. Nothing
// happens without a logger that wants the level, or for a null pointer.
void HexDump(LogLevel log_level, void* ptr, size_t buflen, size_t offset);
// The same at HEX_DUMP, which the logger enables with its own flag.
void HexDump(void* ptr, size_t buflen, size_t offset);

}  // namespace Logging
