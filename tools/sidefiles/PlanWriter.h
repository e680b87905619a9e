#pragma once

// The plan of one directory as the lines the tool prints.

#include <functional>
#include <string>
#include <string_view>

#include "ClientFS/AttributeStoreConversion.h"

namespace sidefiles {

// Receives the text of a plan in consecutive pieces of whole lines.
using PlanPieces = std::function<void(std::string_view)>;

// "dir", then "create", "copy", "legacy" and "count" lines, then one of
// "error", "done" (nothing to create or copy) or "todo". The text goes to
// `out` in pieces of about kPlanPieceBytes, so that the plan of a large
// directory is never held whole.
void FormatPlan(const std::string& dir, const SidefileConversion& plan, const PlanPieces& out);
inline constexpr size_t kPlanPieceBytes = 64 * 1024;

}  // namespace sidefiles
