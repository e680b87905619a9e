#pragma once

// The plan of one directory as the lines the tool prints.

#include <string>

#include "ClientFS/AttributeStoreConversion.h"

namespace sidefiles {

// "dir", then "create", "copy", "legacy" and "count" lines, then one of
// "error", "done" (nothing to create or copy) or "todo".
std::string FormatPlan(const std::string& dir, const SidefileConversion& plan);

}  // namespace sidefiles
