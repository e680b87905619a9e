/*
 * Tests that TimestampMs defaults to zero, compares by value and holds the full uint64_t range.
 */
#include "utils/time/TimestampTypes.h"

#include <gtest/gtest.h>

namespace {

TEST(TimestampMs, DefaultIsZeroAndComparesByValue) {
  EXPECT_EQ(TimestampMs(), TimestampMs(0));
  EXPECT_LT(TimestampMs(5), TimestampMs(6));
  EXPECT_GE(TimestampMs(6), TimestampMs(6));
  EXPECT_NE(TimestampMs(5), TimestampMs(6));
  EXPECT_EQ(TimestampMs(UINT64_MAX).count(), UINT64_MAX);
}

}  // namespace
