#pragma once

// Tests, benchmarks and fuzz targets split URIs the way the planner does.

#include "tools/sidefiles/BucketParser.h"

namespace sidefile_test {

using BucketKeyParser = sidefiles::BucketParser;

}  // namespace sidefile_test
