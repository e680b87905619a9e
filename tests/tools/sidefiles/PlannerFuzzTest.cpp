// tamo-sidefiles on random and mutated listings: whatever the input, the
// program exits 0 or 2, within a time limit, without a sanitizer report,
// with complete plan blocks on standard output and, on standard error,
// warnings and, on status 2 only, one message after them.
//
// By default a fixed seed and a few hundred listings. For longer runs
// (scripts/fuzz-planner) the environment sets
//   TAMO_FUZZ_PLANNER_SEED     the seed,
//   TAMO_FUZZ_PLANNER_SECONDS  how long to go on instead of a fixed count,
//   TAMO_FUZZ_PLANNER_FAILURE  a file that receives the first failing
//                              listing (its options go to FILE.args).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ListingFuzz.h"
#include "RunTool.h"
#include "tools/sidefiles/ListingText.h"

namespace {

using sidefiles_test::RunTool;
using sidefiles_test::ToolRun;

// Generous: the sanitized program on a busy machine.
constexpr unsigned kTimeLimitSec = 60;
constexpr int kListings = 200;
const std::string kPrefix = "tamo-sidefiles: ";

bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool IsCountLine(const std::vector<std::string>& fields) {
  if (fields.size() != 6 || fields[0] != "count") return false;
  for (size_t i = 1; i < fields.size(); ++i) {
    if (!IsNumber(fields[i])) return false;
  }
  return true;
}

// The codec's own reports of payloads that do not decompress, which it
// writes between plans.
bool IsCodecReport(const std::string& line) {
  return line.starts_with("ZSTD ERROR ") || line.starts_with("Validation error : ");
}

// Empty when standard output is a sequence of whole plan blocks: "dir", the
// create, copy and legacy lines, the counters, then "done", "todo" or "error".
std::string PlanStreamFault(const std::string& out) {
  if (!out.empty() && out.back() != '\n') return "the output ends inside a line";
  enum { Between, Listed, Counted } state = Between;
  for (size_t start = 0; start < out.size();) {
    const size_t end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    const std::vector<std::string> fields = sidefiles::Fields(line);
    const std::string& kind = fields[0];
    switch (state) {
      case Between:
        if (kind == "dir" && fields.size() == 2) {
          state = Listed;
        } else if (!IsCodecReport(line)) {
          return "a line outside the plans: " + line;
        }
        break;
      case Listed:
        if (IsCountLine(fields)) {
          state = Counted;
        } else if (!((kind == "create" || kind == "legacy") && fields.size() == 2) &&
                   !(kind == "copy" && fields.size() == 3)) {
          return "a line that does not belong in a plan: " + line;
        }
        break;
      case Counted:
        if (line != "done" && line != "todo" && !(kind == "error" && fields.size() == 2)) {
          return "no status line after the counters: " + line;
        }
        state = Between;
        break;
    }
  }
  return state == Between ? "" : "the output ends inside a plan";
}

// A warning: the prefix, maybe "line N: ", then "warning: ".
bool IsWarning(std::string_view message) {
  message.remove_prefix(kPrefix.size());
  if (message.starts_with("line ")) {
    const size_t digits = message.find_first_not_of("0123456789", 5);
    if (digits == 5 || digits == std::string_view::npos || message.substr(digits, 2) != ": ") {
      return false;
    }
    message.remove_prefix(digits + 2);
  }
  return message.starts_with("warning: ");
}

// Empty when standard error holds whole lines with the prefix, listing bytes
// shown escaped, warnings first and one other message last exactly when the
// run failed.
std::string ErrorStreamFault(const ToolRun& run) {
  if (!run.err.empty() && run.err.back() != '\n') return "standard error ends inside a line";
  bool failure_reported = false;
  for (size_t start = 0; start < run.err.size();) {
    const size_t end = run.err.find('\n', start);
    const std::string_view message = std::string_view(run.err).substr(start, end - start);
    start = end + 1;
    if (!message.starts_with(kPrefix)) return "a line without the prefix: " + run.err;
    for (const char c : message) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
        return "a byte not shown escaped: " + run.err;
      }
    }
    if (failure_reported) return "a line after the failure: " + run.err;
    failure_reported = !IsWarning(message);
  }
  if (failure_reported != (run.status == 2)) return "status and messages disagree: " + run.err;
  return "";
}

// Empty when the run ended as the program promises.
std::string RunFault(const ToolRun& run) {
  if (run.status > 128) return "ended by signal " + std::to_string(run.status - 128);
  if (run.status != 0 && run.status != 2) return "exit status " + std::to_string(run.status);
  if (run.err.find("Sanitizer") != std::string::npos ||
      run.err.find("runtime error") != std::string::npos) {
    return "a sanitizer report: " + run.err;
  }
  const std::string fault = ErrorStreamFault(run);
  return fault.empty() ? PlanStreamFault(run.out) : fault;
}

std::string Environment(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

void SaveListing(const std::string& path, const listing_fuzz::FuzzListing& listing) {
  std::ofstream(path, std::ios::binary) << listing.text;
  std::ofstream args(path + ".args");
  for (const std::string& arg : listing.args) args << arg << "\n";
}

TEST(PlannerFuzz, NoListingCrashesHangsOrCutsAPlan) {
  const uint64_t seed = std::stoull(Environment("TAMO_FUZZ_PLANNER_SEED", "20261212"));
  const int seconds = std::stoi(Environment("TAMO_FUZZ_PLANNER_SECONDS", "0"));
  const std::string failure_file = Environment("TAMO_FUZZ_PLANNER_FAILURE", "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::mt19937_64 rng(seed);
  int runs = 0;
  for (; seconds > 0 ? std::chrono::steady_clock::now() < deadline : runs < kListings; ++runs) {
    const listing_fuzz::FuzzListing listing = listing_fuzz::AnyListing(rng);
    const ToolRun run = RunTool(listing.text, listing.args, {}, kTimeLimitSec);
    const std::string fault = RunFault(run);
    if (!fault.empty()) {
      if (!failure_file.empty()) SaveListing(failure_file, listing);
      FAIL() << "seed " << seed << ", listing " << runs << ": " << fault << "\nlisting:\n"
             << listing.text;
    }
  }
  std::cout << runs << " listings, seed " << seed << "\n";
}

}  // namespace
