#pragma once

// Which tamo-sidefiles plans the pieces.

#include <string>

namespace sidefiles {

// The tamo-sidefiles in this program's own folder, so that the two come
// from one installation and understand each other's options and reports,
// whatever PATH holds; the first on PATH only where there is none beside
// it. Empty when there is none at all.
std::string FindPlanner();

}  // namespace sidefiles
