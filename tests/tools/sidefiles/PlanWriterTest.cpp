#include "tools/sidefiles/PlanWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sidefiles::FormatPlan;
using sidefiles::kPlanPieceBytes;

std::vector<std::string> Pieces(const std::string& dir, const SidefileConversion& plan) {
  std::vector<std::string> pieces;
  FormatPlan(dir, plan, [&](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

std::string Text(const std::string& dir, const SidefileConversion& plan) {
  std::string text;
  for (const std::string& piece : Pieces(dir, plan)) text += piece;
  return text;
}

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
  EXPECT_EQ(Text("d\t/", plan),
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
  EXPECT_EQ(Text("", plan), "dir\t\ncount\t0\t0\t0\t0\t0\ndone\n");
  plan.to_copy = {{"a", "b"}};
  EXPECT_TRUE(Text("", plan).ends_with("\ntodo\n"));
  plan.error = "bad\tthing";
  EXPECT_TRUE(Text("", plan).ends_with("\nerror\tbad\\tthing\n"));
}

// A plan of many pieces: each piece holds whole lines, only the last one is
// short, and together they are the plan's text.
TEST(PlanWriter, LargePlanInPiecesOfWholeLines) {
  SidefileConversion plan;
  std::string expected = "dir\td/\n";
  for (int i = 0; i < 20000; ++i) {
    plan.legacy.push_back("d/.sidefiles/key-" + std::to_string(i) + std::string(i % 50, 'x'));
    expected += "legacy\t" + plan.legacy.back() + "\n";
  }
  plan.legacy.push_back("d/" + std::string(3 * kPlanPieceBytes, '\t'));
  std::string escaped;
  for (size_t i = 0; i < 3 * kPlanPieceBytes; ++i) escaped += "\\t";
  expected += "legacy\td/" + escaped + "\ncount\t0\t0\t0\t0\t0\ndone\n";

  const std::vector<std::string> pieces = Pieces("d/", plan);
  ASSERT_GT(pieces.size(), 3u);
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_TRUE(pieces[i].ends_with('\n')) << i;
    if (i + 1 < pieces.size()) EXPECT_GE(pieces[i].size(), kPlanPieceBytes) << i;
    text += pieces[i];
  }
  EXPECT_EQ(text, expected);
}

}  // namespace
