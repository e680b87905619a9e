// Mistakes in a listing, run end to end: the exact lines on standard error
// and the exit status, and plans byte for byte the same as those of the
// listing without the mistake (the clock pinned, so salted names agree).
// Warnings let the run go on and change no plan; a fatal error keeps the
// plans written before it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "RunTool.h"
#include "SidefileListing.h"

namespace {

using namespace std::string_literals;
using sidefiles_test::RunPinned;
using sidefiles_test::SampleListing;
using sidefiles_test::ToolRun;
using sidefiles_test::ToolStreams;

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

// Mistakes that the planner reads as something else: each is warned of
// with its line, the first of a kind shown and the later ones counted.
TEST(ListingMistakes, WhatReadsAsSomethingElseIsWarnedOf) {
  const std::string bucket = "bucket\ts3://bk\n";
  const std::string later = " (later ones are only counted)";
  const std::string seconds = " is a date before 1973 in milliseconds: most likely seconds";
  const std::string shown_l = "/.\\xf3\\xbb\\xbe\\x80/";
  const auto unread = [&](const std::string& line, const std::string& shown_key) {
    return line + ": warning: legacy sidefile \"" + shown_key +
           "\" reads as nothing (its name gives no metadata), yet is listed as legacy" + later;
  };
  const auto type = [&](const std::string& line, const std::string& type_field) {
    return line + ": warning: entry type \"" + type_field + "\" is neither F nor D, read as F" +
           later;
  };

  listing_test::DirectoryListing attributed("s3://bk", "a/");
  attributed.File("f", 1700000000000);
  attributed.Single("f", {.uid = 5, .mtime_sec = 1690000000}, 1700000000);
  attributed.OwnMarker(1700000000000);
  const std::string read = bucket + attributed.Text();
  // Names that no reader of the legacy folder takes anything from: one
  // without a part name, one in no folder a reader knows, a part name that
  // does not read, and a marker's name with more after it.
  const std::vector<std::string> nameless = {"garbage-name", "Z/whatever", "Z/0abc", "D/dx"};
  std::string unread_lines;
  std::string unread_legacy;
  for (const std::string& name : nameless) {
    unread_lines += "r\t" + T + "\ta/" + L + "/" + name + "\n";
    unread_legacy += "legacy\ta/" + L + "/" + name + "\n";
  }
  const std::string with_unread = Replaced(read, "end\n", unread_lines + "end\n");

  const std::string typed = bucket + "dir\ta/\no\td\t" + T + "\ta/sub/\no\tF\t" + T +
                            "\ta/f\no\tdir\t" + T + "\ta/x/\no\t\t" + T + "\ta/y\nend\n";
  const std::string in_seconds = bucket + "dir\ta/\no\tF\t1700000000\ta/f\no\tD\t0\ta/s/\n" +
                                 "o\tD\t99999999999\ta/t/\no\tF\t100000000000\ta/g\nr\t0\ta/" +
                                 L + "/D/d\nend\n";
  const std::string in_milliseconds =
      bucket + "dir\ta/\no\tF\t" + T + "\ta/f\no\tD\t0\ta/s/\no\tD\t" + T +
      "\ta/t/\no\tF\t100000000000\ta/g\nr\t" + T + "\ta/" + L + "/D/d\nend\n";
  // Every kind of legacy sidefile, listed as a store lists it: none warns.
  constexpr time_t kWritten = 1700000000;
  const uint64_t written_ms = uint64_t(kWritten) * 1000;
  listing_test::DirectoryListing root("s3://bk", "");
  root.Subdir("a/", written_ms);
  root.SubdirMarker("a", true, written_ms);
  root.SyncInfo(written_ms);
  listing_test::DirectoryListing every("s3://bk", "a/");
  for (const char* name : {"b", "c", "d", "e", "link", "hard", "orig"}) every.File(name, written_ms);
  every.Subdir("sub", 0);
  listing_test::EntryAttributes with_acl{.uid = 7, .mtime_sec = kWritten - 50};
  with_acl.acl = "user::rwx,group::r-x,other::---";
  with_acl.default_acl = with_acl.acl;
  every.Single("b", with_acl, kWritten);
  every.Partial({{"c", {.uid = 9}}, {"d", with_acl}}, kWritten + 2);
  every.Consolidation({{"e", {.uid = 10}}}, kWritten + 3);
  every.Symlink("link", "../target", kWritten);
  every.Original("orig", 42, {"hard"}, kWritten);
  every.HardLink("hard", "orig", 42, kWritten);
  every.SubdirMarker("sub", true, written_ms);
  every.OwnMarker(written_ms);
  const std::string every_kind = bucket + root.Text() + every.Text();
  // Read for real: attributes, an ACL, links, a back link and markers.
  const std::string every_plan = RunPinned(every_kind).out;
  EXPECT_NE(every_plan.find("dir\ta/\ncreate\t"), std::string::npos);
  EXPECT_NE(every_plan.find("count\t3\t1\t3\t1\t2\ntodo\n"), std::string::npos);

  const std::string sample = SampleListing();
  const std::string cr_bucket = "bucket\ts3://bk\r\n";

  const Mistake mistakes[] = {
      {"every kind of legacy sidefile reads as something", every_kind, every_kind, {}, 0},
      {"legacy sidefiles that read as nothing",
       with_unread,
       read,
       {unread(LineOf(with_unread, "r\t" + T + "\ta/" + L + "/garbage"), "a" + shown_l +
                                                                              "garbage-name"),
        "warning: legacy sidefiles that read as nothing: 4, the first on " +
            LineOf(with_unread, "r\t" + T + "\ta/" + L + "/garbage")},
       0,
       {},
       unread_legacy},
      {"entry types other than F and D are read as F",
       typed,
       Replaced(Replaced(Replaced(typed, "o\td\t", "o\tF\t"), "o\tdir\t", "o\tF\t"), "o\t\t",
                "o\tF\t"),
       {type("line 3", "d"), "warning: entry types other than F and D: 3, the first on line 3"},
       0},
      {"times in seconds; a subdirectory's time 0 and 100000000000 pass",
       in_seconds,
       in_milliseconds,
       {"line 3: warning: time \"1700000000\"" + seconds + later,
        "warning: times before 1973 in milliseconds: 3, the first on line 3"},
       0},
      // Only \t, \n and \\ are escapes; a final backslash stays one.
      {"unknown escapes are read as the character escaped",
       bucket + "dir\ta\\q/\no\tF\t" + T + "\ta\\q/b\\\\x\\nc\\y\no\tF\t" + T +
           "\taq/f\\\no\tF\t" + T + "\taq/\\\\q\nr\t" + T + "\taq/" + L + "/\\D/d\nend\n",
       bucket + "dir\taq/\no\tF\t" + T + "\taq/b\\\\x\\ncy\no\tF\t" + T + "\taq/f\\\no\tF\t" +
           T + "\taq/\\\\q\nr\t" + T + "\taq/" + L + "/D/d\nend\n",
       {"line 2: warning: unknown escape \"\\\\q\" in the path \"a\\\\q/\", read as \"q\"" + later,
        "warning: keys and paths with an unknown escape: 3, the first on line 2"},
       0},
      {"a bucket line that ends in CR stops the run there",
       cr_bucket + "dir\ta/\r\nend\r\n",
       "",
       {"line 1: the line ends in CR (a listing's lines end in LF alone): bucket\\ts3://bk\\r"},
       2},
      {"a later bucket line that ends in CR stops the run there",
       sample + cr_bucket + "dir\ta/\nend\n",
       sample,
       {LineAfter(sample) +
        ": the line ends in CR (a listing's lines end in LF alone): bucket\\ts3://bk\\r"},
       2},
      {"the bucket root's path is shown quoted",
       bucket + "dir\t\no\tF\t" + T + "\tf\n",
       "",
       {"no end after the directory \"\""},
       2},
      {"a first line after which lines could not be numbered",
       bucket + "bogus\n",
       "",
       {"--first-line needs a line number from 1 to 9223372036854775808, in digits: the lines "
        "after a larger one could not be numbered"},
       2,
       {},
       {},
       {"--first-line", "18446744073709551615"}},
      {"the largest first line numbers its lines",
       bucket + "bogus\n",
       "",
       {"line 9223372036854775809: unexpected: bogus"},
       2,
       {},
       {},
       {"--first-line", "9223372036854775808"}},
  };
  for (const Mistake& m : mistakes) ExpectMistake(m);
}

// Thousands of lines that warn, across many directories: the first of each
// kind is shown, every one is counted, and the plans are those of the
// listing without the mistakes, also when standard error cannot be written.
TEST(ListingMistakes, ThousandsOfWarningsAreCountedAndChangeNoPlan) {
  constexpr int kDirectories = 40;
  constexpr int kEntries = 250;
  std::string listing = "bucket\ts3://bk\n";
  std::string without = listing;
  std::vector<std::pair<std::string, std::string>> unread_legacy;
  for (int d = 0; d < kDirectories; ++d) {
    const std::string dir = "d" + std::to_string(d) + "/";
    listing += "dir\t" + dir + "\n";
    without += "dir\t" + dir + "\n";
    for (int e = 0; e < kEntries; ++e) {
      listing += "o\td\t1700000000\t" + dir + "f" + std::to_string(e) + "\n";
      without += "o\tF\t" + T + "\t" + dir + "f" + std::to_string(e) + "\n";
    }
    const std::string marker = "r\t" + T + "\t" + dir + L + "/D/d\n";
    listing += marker + "r\t" + T + "\t" + dir + L + "/stripped\nend\n";
    without += marker + "end\n";
    const std::string marker_legacy = "legacy\t" + dir + L + "/D/d\n";
    unread_legacy.emplace_back(marker_legacy, marker_legacy + "legacy\t" + dir + L + "/stripped\n");
  }
  const ToolRun clean = RunPinned(without);
  ASSERT_EQ(clean.err, "");
  ASSERT_EQ(clean.status, 0);
  std::string out = clean.out;
  for (const auto& [from, to] : unread_legacy) out = Replaced(out, from, to);

  const ToolRun run = RunPinned(listing);
  const std::string total = std::to_string(kDirectories * kEntries);
  const std::string first_unread = LineOf(listing, "r\t" + T + "\td0/" + L + "/stripped");
  EXPECT_EQ(run.err,
            Messages({"line 3: warning: entry type \"d\" is neither F nor D, read as F (later ones "
                      "are only counted)",
                      "line 3: warning: time \"1700000000\" is a date before 1973 in "
                      "milliseconds: most likely seconds (later ones are only counted)",
                      first_unread + ": warning: legacy sidefile \"d0/.\\xf3\\xbb\\xbe\\x80/"
                                     "stripped\" reads as nothing (its name gives no metadata), "
                                     "yet is listed as legacy (later ones are only counted)",
                      "warning: times before 1973 in milliseconds: " + total +
                          ", the first on line 3",
                      "warning: entry types other than F and D: " + total + ", the first on line 3",
                      "warning: legacy sidefiles that read as nothing: " +
                          std::to_string(kDirectories) + ", the first on " + first_unread}));
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == out);

  // Warnings that cannot be written stop nothing: a caller that does not
  // read them still gets every plan and status 0.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int gone_reader[2];
  ASSERT_EQ(pipe(gone_reader), 0);
  close(gone_reader[0]);
  for (const int err : {ToolStreams::CLOSED, full, gone_reader[1]}) {
    const ToolRun unheard = RunPinned(listing, {}, {.err = err});
    EXPECT_EQ(unheard.status, 0) << err;
    EXPECT_TRUE(unheard.out == out) << err;
  }
  close(full);
  close(gone_reader[1]);
}
