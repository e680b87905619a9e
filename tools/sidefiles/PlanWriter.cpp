#include "tools/sidefiles/PlanWriter.h"

#include <fmt/format.h>

#include <iterator>

#include "tools/sidefiles/ListingText.h"

namespace sidefiles {

std::string FormatPlan(const std::string& dir, const SidefileConversion& plan) {
  std::string text;
  auto out = std::back_inserter(text);
  fmt::format_to(out, "dir\t{}\n", Escape(dir));
  for (const std::string& key : plan.to_create) fmt::format_to(out, "create\t{}\n", Escape(key));
  for (const auto& [from, to] : plan.to_copy) {
    fmt::format_to(out, "copy\t{}\t{}\n", Escape(from), Escape(to));
  }
  for (const std::string& key : plan.legacy) fmt::format_to(out, "legacy\t{}\n", Escape(key));
  fmt::format_to(out, "count\t{}\t{}\t{}\t{}\t{}\n", plan.attributes, plan.acls, plan.links,
                 plan.backlinks, plan.markers);
  if (!plan.error.empty()) {
    fmt::format_to(out, "error\t{}\n", Escape(plan.error));
  } else {
    text += plan.Done() ? "done\n" : "todo\n";
  }
  return text;
}

}  // namespace sidefiles
