#include "tools/sidefiles/PlanWriter.h"

#include <gtest/gtest.h>

namespace {

using sidefiles::FormatPlan;

TEST(PlanWriter, EveryKindOfLineEscapedInOrder) {
  SidefileConversion plan;
  plan.to_create = {"d/.qb/a", "d/.qb/t\tb"};
  plan.to_copy = {{"old\\x", "new\nx"}};
  plan.legacy = {"d/old"};
  plan.attributes = 1;
  plan.acls = 2;
  plan.links = 3;
  plan.backlinks = 4;
  plan.markers = 18446744073709551615u;
  EXPECT_EQ(FormatPlan("d\t/", plan),
            "dir\td\\t/\n"
            "create\td/.qb/a\n"
            "create\td/.qb/t\\tb\n"
            "copy\told\\\\x\tnew\\nx\n"
            "legacy\td/old\n"
            "count\t1\t2\t3\t4\t18446744073709551615\n"
            "todo\n");
}

TEST(PlanWriter, StatusLine) {
  SidefileConversion plan;
  EXPECT_EQ(FormatPlan("", plan), "dir\t\ncount\t0\t0\t0\t0\t0\ndone\n");
  plan.to_copy = {{"a", "b"}};
  EXPECT_TRUE(FormatPlan("", plan).ends_with("\ntodo\n"));
  plan.error = "bad\tthing";
  EXPECT_TRUE(FormatPlan("", plan).ends_with("\nerror\tbad\\tthing\n"));
}

}  // namespace
