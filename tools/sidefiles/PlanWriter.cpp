#include "tools/sidefiles/PlanWriter.h"

#include <fmt/format.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "tools/sidefiles/ListingText.h"

namespace sidefiles {

namespace {

using LineFields = std::initializer_list<std::string_view>;

// One line of TAB-separated escaped fields after its kind.
void AppendLine(std::string& text, std::string_view kind, LineFields fields) {
  text.append(kind);
  for (const std::string_view field : fields) {
    text += '\t';
    AppendEscaped(text, field);
  }
  text += '\n';
}

// The length of that line when nothing in it needs escaping.
size_t PlainLineBytes(std::string_view kind, LineFields fields) {
  size_t bytes = kind.size() + 1;
  for (const std::string_view field : fields) bytes += field.size() + 1;
  return bytes;
}

// Calls `line` for every line of the plan up to the count line.
template <class Line>
void ForEachListedLine(const std::string& dir, const SidefileConversion& plan, Line line) {
  line("dir", {dir});
  for (const std::string& key : plan.to_create) line("create", {key});
  for (const auto& [from, to] : plan.to_copy) line("copy", {from, to});
  for (const std::string& key : plan.legacy) line("legacy", {key});
}

// The count line with five 20-digit counts, and the status line.
constexpr size_t kClosingBytes = 6 + 5 * 21 + 7;

}  // namespace

std::string FormatPlan(const std::string& dir, const SidefileConversion& plan) {
  // One allocation for the whole text unless keys need escaping.
  size_t bytes = kClosingBytes + plan.error.size();
  ForEachListedLine(dir, plan, [&](std::string_view kind, LineFields fields) {
    bytes += PlainLineBytes(kind, fields);
  });
  std::string text;
  text.reserve(bytes);
  ForEachListedLine(
      dir, plan, [&](std::string_view kind, LineFields fields) { AppendLine(text, kind, fields); });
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
