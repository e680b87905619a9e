#include "tools/sidefiles/PlanWriter.h"

#include <fmt/format.h>

#include <initializer_list>
#include <iterator>
#include <string_view>

#include "tools/sidefiles/ListingText.h"

namespace sidefiles {

namespace {

// One line of TAB-separated escaped fields after its kind.
void AppendLine(std::string& text, std::string_view kind,
                std::initializer_list<std::string_view> fields) {
  text.append(kind);
  for (const std::string_view field : fields) {
    text += '\t';
    AppendEscaped(text, field);
  }
  text += '\n';
}

}  // namespace

std::string FormatPlan(const std::string& dir, const SidefileConversion& plan) {
  std::string text;
  AppendLine(text, "dir", {dir});
  for (const std::string& key : plan.to_create) AppendLine(text, "create", {key});
  for (const auto& [from, to] : plan.to_copy) AppendLine(text, "copy", {from, to});
  for (const std::string& key : plan.legacy) AppendLine(text, "legacy", {key});
  fmt::format_to(std::back_inserter(text), "count\t{}\t{}\t{}\t{}\t{}\n", plan.attributes,
                 plan.acls, plan.links, plan.backlinks, plan.markers);
  if (!plan.error.empty()) {
    AppendLine(text, "error", {plan.error});
  } else {
    text += plan.Done() ? "done\n" : "todo\n";
  }
  return text;
}

}  // namespace sidefiles
