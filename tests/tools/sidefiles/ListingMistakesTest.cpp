// Mistakes in a listing, run end to end: the exact lines on standard error
// and the exit status, and plans byte for byte the same as those of the
// listing without the mistake (the clock pinned, so salted names agree).
// Warnings let the run go on and change no plan; a fatal error keeps the
// plans written before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "RunTool.h"
#include "SidefileListing.h"

namespace {

using namespace std::string_literals;
using sidefiles_test::RunPinned;
using sidefiles_test::SampleListing;
using sidefiles_test::ToolRun;

const std::string L(AttributeCodec::LEGACY_FOLDER);
// A listing time as a store gives it: milliseconds since the epoch.
const std::string T = "1700000000000";

struct Mistake {
  std::string name;
  std::string listing;
  // The listing without the mistake: it must plan cleanly, and the same.
  std::string without;
  // Standard error, line by line, without the "tamo-sidefiles: " prefix.
  std::vector<std::string> err;
  int status;
  // Standard error of the listing without the mistake, where that listing
  // has a mistake of its own.
  std::vector<std::string> without_err = {};
  // "legacy" lines that the listing's one block lists beyond those of the
  // listing without the mistake, before its "count" line.
  std::string more_legacy = {};
  std::vector<std::string> args = {};
};

std::string Messages(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "tamo-sidefiles: " + line + "\n";
  return text;
}

// `text` with its one occurrence of `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The number of the line of `listing` that begins with `line_start`.
std::string LineOf(const std::string& listing, const std::string& line_start) {
  const size_t at = listing.find("\n" + line_start);
  EXPECT_NE(at, std::string::npos) << line_start;
  return "line " + std::to_string(std::count(listing.begin(), listing.begin() + at + 1, '\n') + 1);
}

// The line after the last one of `listing`.
std::string LineAfter(const std::string& listing) {
  return "line " + std::to_string(std::count(listing.begin(), listing.end(), '\n') + 1);
}

void ExpectMistake(const Mistake& m) {
  const ToolRun clean = RunPinned(m.without);
  ASSERT_EQ(clean.err, Messages(m.without_err)) << m.name;
  ASSERT_EQ(clean.status, 0) << m.name;
  std::string out = clean.out;
  if (!m.more_legacy.empty()) out.insert(out.find("count\t"), m.more_legacy);

  const ToolRun run = RunPinned(m.listing, m.args);
  const std::string err = Messages(m.err);
  // At most the head of each: a message that is not cut would be 10 MB.
  EXPECT_TRUE(run.err == err) << m.name << "\nstandard error: " << run.err.substr(0, 1000)
                              << "\nexpected: " << err.substr(0, 1000);
  EXPECT_EQ(run.status, m.status) << m.name;
  EXPECT_EQ(run.out, out) << m.name;
}

TEST(ListingMistakes, WarningsAndFatalErrors) {
  const std::string sample = SampleListing();
  const std::string bucket = "bucket\ts3://bk\n";
  const std::string later = " (later ones are only counted)";
  const std::string no_tab = " (fields are separated by TAB, not by spaces)";
  const std::string seconds = " is a date before 1973 in milliseconds: most likely seconds";

  // Three times that do not read as they should; without the mistakes, the
  // times that they read as. The file "new" is listed as written after the
  // consolidation, whose row of it is thus an earlier version that the plan
  // leaves out: read as 0, the time makes the plan carry that row over.
  listing_test::DirectoryListing consolidated("s3://bk", "a/");
  consolidated.File("old", 1500000000000);
  consolidated.File("new", 1900000000000);
  consolidated.File("other", 1500000000000);
  consolidated.Consolidation({{"old", {.uid = 1}}, {"new", {.uid = 2}}}, 1600000000);
  consolidated.OwnMarker(1700000000000);
  const std::string good_times = bucket + consolidated.Text();
  const auto with_times = [&](const std::string& first, const std::string& second,
                              const std::string& third) {
    std::string listing =
        Replaced(good_times, "o\tF\t1900000000000\ta/new\n", "o\tF\t" + first + "\ta/new\n");
    listing = Replaced(listing, "o\tF\t1500000000000\ta/other\n",
                       "o\tF\t" + second + "\ta/other\n");
    return Replaced(listing, "r\t1700000000000\t", "r\t" + third + "\t");
  };
  const std::string bad_times = with_times("abc", "2024-06-01T10:00:00Z", "");
  // What they read as: times that can only be seconds, or less.
  const std::string read_times = with_times("0", "2024", "0");
  // The mistake reaches the plan (that is why it is worth a warning).
  EXPECT_NE(RunPinned(bad_times).out, RunPinned(good_times).out);

  // A directory opened and left without its "end" by the next "dir" line.
  const std::string lost =
      "dir\tlost\\t\xc3\xa9/\no\tF\t" + T + "\tlost/f\nr\t" + T + "\tlost/" + L + "/D/d\n";
  const std::string abandoned = Replaced(sample, "dir\tphotos/\n", lost + "dir\tphotos/\n");

  const std::string long_key(10 << 20, 'k');
  const std::string long_line = "r\t1\t" + long_key;

  const Mistake mistakes[] = {
      {"times that are not decimal digits: the first shown, all counted",
       bad_times,
       read_times,
       {LineOf(bad_times, "o\tF\tabc") +
            ": warning: time \"abc\" is not decimal digits, read as 0" + later,
        "warning: times that are not decimal digits: 3, the first on " +
            LineOf(bad_times, "o\tF\tabc")},
       0,
       {LineOf(read_times, "o\tF\t0") + ": warning: time \"0\"" + seconds + later,
        "warning: times before 1973 in milliseconds: 3, the first on " +
            LineOf(read_times, "o\tF\t0")}},
      {"one empty time",
       bucket + "dir\ta/\nr\t\ta/" + L + "/D/d\nend\n",
       bucket + "dir\ta/\nr\t0\ta/" + L + "/D/d\nend\n",
       {"line 3: warning: time \"\" is not decimal digits, read as 0" + later,
        "warning: times that are not decimal digits: 1, the first on line 3"},
       0,
       {"line 3: warning: time \"0\"" + seconds + later,
        "warning: times before 1973 in milliseconds: 1, the first on line 3"}},
      {"a time with a sign or a space",
       bucket + "dir\ta/\no\tF\t+" + T + "\ta/f\no\tF\t " + T + "\ta/g\nend\n",
       bucket + "dir\ta/\no\tF\t" + T + "\ta/f\no\tF\t" + T + "\ta/g\nend\n",
       {"line 3: warning: time \"+" + T + "\" is not decimal digits, read as " + T + later,
        "warning: times that are not decimal digits: 2, the first on line 3"},
       0},
      {"a dir line abandons the open directory",
       abandoned,
       sample,
       {LineOf(abandoned, "dir\tphotos/") +
        ": warning: dir line before the end of the directory \"lost\\t\\xc3\\xa9/\", which gets "
        "no plan"},
       0},
      {"the count comes before the fatal error at the end of the input",
       bucket + "dir\ta/\no\tF\tx\ta/f\n",
       "",
       {"line 3: warning: time \"x\" is not decimal digits, read as 0" + later,
        "warning: times that are not decimal digits: 1, the first on line 3",
        "no end after the directory \"a/\""},
       2},
      {"a fatal error on another line stops the count",
       bucket + "dir\ta/\no\tF\tx\ta/f\nbogus\n",
       "",
       {"line 3: warning: time \"x\" is not decimal digits, read as 0" + later,
        "line 4: unexpected: bogus"},
       2},
      {"control and high bytes are shown escaped",
       sample + "o\tF\t1\tk\x01\0\x1f\x7f\x80\xc3\xa9\r\n"s,
       sample,
       {LineAfter(sample) + ": unexpected: o\\tF\\t1\\tk\\x01\\x00\\x1f\\x7f\\x80\\xc3\\xa9\\r"},
       2},
      {"a 10 MB line is cut in the message",
       sample + long_line + "\n",
       sample,
       {LineAfter(sample) + ": unexpected: r\\t1\\t" + std::string(300 - 4, 'k') + "... (" +
        std::to_string(long_line.size()) + " bytes)"},
       2},
      {"a line of exactly the shown length is not cut",
       bucket + "x" + std::string(299, 'y') + "\n",
       "",
       {"line 2: unexpected: x" + std::string(299, 'y')},
       2},
      {"a line with spaces and no TAB gets a hint",
       sample + "dir  photos/\n",
       sample,
       {LineAfter(sample) + ": unexpected: dir  photos/" + no_tab},
       2},
      {"a bucket line with a space gets the hint before any bucket",
       "bucket s3://bk\n",
       "",
       {"line 1: no bucket before: bucket s3://bk" + no_tab},
       2},
      {"a line with a TAB gets no hint",
       bucket + "o F 1\tk\n",
       "",
       {"line 2: unexpected: o F 1\\tk"},
       2},
      {"a bucket that is not a URI is shown escaped",
       "bucket\ta:\x01//b\n",
       "",
       {"line 1: not a uri: a:\\x01//b"},
       2},
      {"a backslash is shown doubled, so an escaped TAB reads apart from a field's end",
       bucket + "x\\t\ta\\\\b\n",
       "",
       {"line 2: unexpected: x\\\\t\\ta\\\\\\\\b"},
       2},
      {"a path with an escaped TAB and one with a backslash read apart",
       bucket + "dir\ta\\tb/\n",
       "",
       {"no end after the directory \"a\\tb/\""},
       2},
      {"a path with a backslash is shown as the listing writes it",
       bucket + "dir\ta\\\\tb/\n",
       "",
       {"no end after the directory \"a\\\\tb/\""},
       2},
      {"the open directory's path is shown escaped",
       bucket + "dir\tn\\n\xff/\n",
       "",
       {"no end after the directory \"n\\x0a\\xff/\""},
       2},
  };
  for (const Mistake& m : mistakes) ExpectMistake(m);
}

}  // namespace
