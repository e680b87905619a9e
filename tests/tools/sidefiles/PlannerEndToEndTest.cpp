// tamo-sidefiles run on listings: standard output, standard error and the
// exit status.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "RunTool.h"

namespace {

using namespace std::string_literals;
using sidefiles_test::RunTool;
using sidefiles_test::ToolRun;

// The legacy folder's name: "." and U+FBF80 in UTF-8.
const std::string L(AttributeCodec::LEGACY_FOLDER);
// The count line a plan gives when all five of its numbers are zero; cases with a create line
// expect a count line ending in 1 instead, written out in full.
const std::string COUNT = "count\t0\t0\t0\t0\t0\n";
// A listing time as a store gives it: milliseconds since the epoch.
const std::string T = "1700000000000";
// The fatal message for a --first-line value that is not plain digits or lies outside 1 to 2^63;
// the cases "12x" and "0" both give it, with exit status 2.
const std::string FIRST_LINE =
    "--first-line needs a line number from 1 to 9223372036854775808, in digits: the lines after "
    "a larger one could not be numbered";
// The same text goes to standard output with status 0 for --help, and to standard error with
// status 2 for a malformed or unknown option.
const std::string USAGE =
    "usage: tamo-sidefiles [--split-at N] [--max-path N] [--first-line N] < listing";

// One run of the tool: the arguments, what standard input holds, and the exact standard output,
// standard error and exit status expected; name only labels failures.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string input;
  std::string out;
  std::string err;  // without the "tamo-sidefiles: " prefix and newline
  int status;
};

// The warning of the first legacy sidefile on line `line` that reads as
// nothing, key `key` as a message shows it, and the count of `count` of them.
std::string Unread(int line, const std::string& key) {
  // Keys in warnings are shown escaped: backslashes doubled and the legacy folder's high bytes as
  // backslash-x text, so callers build the key with SHOWN_L, e.g. "a" + SHOWN_L + "z" for the
  // listed key a/<legacy>/z.
  return "line " + std::to_string(line) + ": warning: legacy sidefile \"" + key +
         "\" reads as nothing (its name gives no metadata), yet is listed as legacy (later ones "
         "are only counted)";
}
std::string UnreadCount(int count, int line) {
  return "warning: legacy sidefiles that read as nothing: " + std::to_string(count) +
         ", the first on line " + std::to_string(line);
}
// The legacy folder between slashes as a message shows it: the dot kept, its four non-ASCII bytes
// written as backslash-x hex text.
const std::string SHOWN_L = "/.\\xf3\\xbb\\xbe\\x80/";
// ExpectRun adds the prefix only before the first message and the newline only after the last, so
// expected texts holding several messages join them with NEXT.
const std::string NEXT = "\ntamo-sidefiles: ";

// Feeds c.input to the tool on standard input with c.args and checks all three results; c.name is
// streamed into each failure so the failing case can be found in a table.
void ExpectRun(const Case& c) {
  const ToolRun run = RunTool(c.input, c.args);
  EXPECT_EQ(run.out, c.out) << c.name;
  // An empty expected error means nothing at all may be written to standard error, not even a bare
  // prefix.
  EXPECT_EQ(run.err, c.err.empty() ? "" : "tamo-sidefiles: " + c.err + "\n") << c.name;
  EXPECT_EQ(run.status, c.status) << c.name;
}

TEST(PlannerEndToEnd, Plans) {
  // The first bucket line every case needs; without it, any other line is fatal (see FatalErrors).
  const std::string bucket = "bucket\ts3://bk\n";
  const Case cases[] = {
      {"empty input", {}, "", "", "", 0},
      {"only buckets", {}, bucket + "bucket\ts3://other\n", "", "", 0},
      {"a bucket with its slash names the bucket",
       {},
       "bucket\ts3://bk/\ndir\tx/\no\tF\t" + T + "\tx/a\nr\t" + T + "\tx/" + L + "/D/d\nend\n",
       "dir\tx/\ncreate\tx/.qb/D/d\nlegacy\tx/" + L + "/D/d\ncount\t0\t0\t0\t0\t1\ntodo\n",
       "",
       0},
      {"legacy sidefiles in listing order",
       {},
       bucket + "dir\ta/\no\tF\t" + T + "\ta/f\no\tD\tabc\ta/sub/\nr\t" + T + "\ta/" + L +
           "/z\nr\t" + T + "\ta/.qb/q\n" + "r\t" + T + "\ta/" + L + "/b\nend\n",
       "dir\ta/\nlegacy\ta/" + L + "/z\nlegacy\ta/" + L + "/b\n" + COUNT + "done\n",
       "line 4: warning: time \"abc\" is not decimal digits, read as 0 (later ones are only "
       "counted)" + NEXT + Unread(5, "a" + SHOWN_L + "z") + NEXT +
           "warning: times that are not decimal digits: 1, the first on line 4" + NEXT +
           UnreadCount(2, 5),
       0},
      {"bucket root and a last line without LF",
       {},
       bucket + "dir\t\nr\t" + T + "\t" + L + "/x\nend",
       "dir\t\nlegacy\t" + L + "/x\n" + COUNT + "done\n",
       Unread(3, SHOWN_L.substr(1) + "x") + NEXT + UnreadCount(1, 3),
       0},
      {"end with more fields closes the directory",
       {},
       bucket + "dir\ta/\nend\tx\ty\ndir\tb/\nend\n",
       "dir\ta/\n" + COUNT + "done\ndir\tb/\n" + COUNT + "done\n",
       "",
       0},
      {"a dir without its slash is no directory",
       {},
       bucket + "dir\tx\nr\t" + T + "\tx/" + L + "/y\nend\n",
       "dir\tx\n" + COUNT + "error\tnot a directory: s3://bk/x\n",
       Unread(3, "x" + SHOWN_L + "y") + NEXT + UnreadCount(1, 3),
       0},
      {"escaped key written again escaped",
       {},
       bucket + "dir\td/\nr\t" + T + "\td/" + L + "/a\\tb\\\\c\\qd\nend\n",
       "dir\td/\nlegacy\td/" + L + "/a\\tb\\\\cqd\n" + COUNT + "done\n",
       "line 3: warning: unknown escape \"\\\\q\" in the key \"d" + SHOWN_L +
           "a\\\\tb\\\\\\\\c\\\\qd\", read as \"q\" (later ones are only counted)" + NEXT +
           Unread(3, "d" + SHOWN_L + "a\\\\tb\\\\\\\\c\\\\qd") + NEXT + UnreadCount(1, 3) + NEXT +
           "warning: keys and paths with an unknown escape: 1, the first on line 3",
       0},
      {"escaped dir path",
       {},
       bucket + "dir\tx\\ty\\nz\\\\/\nend\n",
       "dir\tx\\ty\\nz\\\\/\n" + COUNT + "done\n",
       "",
       0},
      {"dir with a final lone backslash",
       {},
       bucket + "dir\tx\\\nend\n",
       "dir\tx\\\\\n" + COUNT + "error\tnot a directory: s3://bk/x\\\\\n",
       "",
       0},
      {"NUL and high bytes pass through",
       {},
       bucket + "dir\tn\0\xff/\nend\n"s,
       "dir\tn\0\xff/\n"s + COUNT + "done\n",
       "",
       0},
      {"a second dir drops the first without a plan",
       {},
       bucket + "dir\ta/\nr\t" + T + "\ta/" + L + "/x\ndir\tb/\nr\t" + T + "\tb/" + L + "/y\nend\n",
       "dir\tb/\nlegacy\tb/" + L + "/y\n" + COUNT + "done\n",
       Unread(3, "a" + SHOWN_L + "x") + NEXT +
           "line 4: warning: dir line before the end of the directory \"a/\", which gets no plan" +
           NEXT + UnreadCount(2, 3),
       0},
      {"a longer bucket inside a directory is refused, the run goes on",
       {},
       bucket + "dir\ta/\nr\t" + T + "\ta/" + L + "/x\nbucket\ts3://much-longer-bucket\nend\n" +
           "dir\tb/\nr\t" + T + "\tb/" + L + "/y\nend\n",
       "dir\ta/\n" + COUNT + "error\ta record outside the bucket: s3://bk/a/" + L + "/x\n" +
           "dir\tb/\nlegacy\tb/" + L + "/y\n" + COUNT + "done\n",
       Unread(3, "a" + SHOWN_L + "x") + NEXT + UnreadCount(2, 3),
       0},
      {"a shorter bucket inside a directory is refused",
       {},
       "bucket\ts3://bucket\ndir\ta/\nr\t" + T + "\ta/" + L + "/x\nbucket\ts3://b\nend\n",
       "dir\ta/\n" + COUNT + "error\ta record outside the bucket: s3://bucket/a/" + L + "/x\n",
       Unread(3, "a" + SHOWN_L + "x") + NEXT + UnreadCount(1, 3),
       0},
      {"another directory's sidefiles are refused",
       {},
       bucket + "dir\ta/\nr\t" + T + "\ta/" + L + "/x\nr\t" + T + "\ta/b/" + L + "/y\nend\n",
       "dir\ta/\n" + COUNT + "error\ta record of another directory: a/b/" + L + "/y\n",
       Unread(3, "a" + SHOWN_L + "x") + NEXT + UnreadCount(2, 3),
       0},
      {"a key with a leading slash is not the directory's",
       {},
       bucket + "dir\ta/\nr\t" + T + "\t/a/.qb/x\nend\n",
       "dir\ta/\n" + COUNT + "error\ta record of another directory: /a/.qb/x\n",
       "",
       0},
      {"records outside the folders and entries inside them are ignored",
       {},
       bucket + "dir\ta/\nr\t" + T + "\ta/plain\no\tF\t" + T + "\ta/" + L + "/x\nend\n",
       "dir\ta/\n" + COUNT + "done\n",
       "",
       0},
      {"smallest accepted limits", {"--split-at", "20", "--max-path", "256"}, "", "", "", 0},
      {"option value read like atoi", {"--split-at", "30x"}, "", "", "", 0},
      {"option value beyond int is clamped", {"--max-path", "99999999999999"}, "", "", "", 0},
      {"option value that would wrap to a small int", {"--split-at", "4294967306"}, "", "", "", 0},
      {"--help prints the usage", {"--help"}, "", USAGE + "\n", "", 0},
      {"--help after options, the listing unread",
       {"--split-at", "30", "--help"},
       "bucket\ts3://bk\ndir\ta/\nend\n",
       USAGE + "\n",
       "",
       0},
      {"--version", {"--version"}, "", "tamo-sidefiles "s + TAMO_VERSION + "\n", "", 0},
  };
  // EXPECT rather than ASSERT inside ExpectRun, so one failing case still lets every later case in
  // the table run.
  for (const Case& c : cases) ExpectRun(c);
}

// Runs that stop with status 2; whatever plan output was written before the failing line stays on
// standard output.
TEST(PlannerEndToEnd, FatalErrors) {
  const std::string bucket = "bucket\ts3://bk\n";
  // Shared by a --split-at below 20, a --max-path below 256, and values such as "abc" or a large
  // negative number that read as too small.
  const std::string too_small = "--split-at or --max-path too small";
  // The offending line is quoted with its tabs shown as \t and a CR as \r; an empty line leaves
  // nothing after "unexpected: ".
  const Case cases[] = {
      {"option without value", {"--split-at"}, "", "", USAGE, 2},
      {"option with =", {"--split-at=30"}, "", "", USAGE, 2},
      {"unknown option", {"--verbose", "1"}, "", "", USAGE, 2},
      {"unknown option before --help", {"--verbose", "1", "--help"}, "", "", USAGE, 2},
      {"split-at too small", {"--split-at", "19"}, "", "", too_small, 2},
      {"max-path too small", {"--max-path", "255"}, "", "", too_small, 2},
      {"text reads as 0", {"--split-at", "abc"}, "", "", too_small, 2},
      {"negative beyond int", {"--max-path", "-99999999999999"}, "", "", too_small, 2},
      {"bucket not a uri", {}, "bucket\ta://b\n", "", "line 1: not a uri: a://b", 2},
      {"line before the bucket", {}, "dir\tx/\n", "", "line 1: no bucket before: dir\\tx/", 2},
      {"bucket with three fields first",
       {},
       "bucket\ts3://b\tx\n",
       "",
       "line 1: no bucket before: bucket\\ts3://b\\tx",
       2},
      {"bucket with three fields later",
       {},
       bucket + "bucket\ts3://b\tx\n",
       "",
       "line 2: unexpected: bucket\\ts3://b\\tx",
       2},
      {"unknown kind", {}, bucket + "file\tx\n", "", "line 2: unexpected: file\\tx", 2},
      {"empty line", {}, bucket + "\n", "", "line 2: unexpected: ", 2},
      {"end outside a directory", {}, bucket + "end\n", "", "line 2: unexpected: end", 2},
      {"second end in a row",
       {},
       bucket + "dir\ta/\nend\nend\n",
       "dir\ta/\n" + COUNT + "done\n",
       "line 4: unexpected: end",
       2},
      {"entry outside a directory",
       {},
       bucket + "o\tF\t1\tk\n",
       "",
       "line 2: unexpected: o\\tF\\t1\\tk",
       2},
      {"sidefile outside a directory",
       {},
       bucket + "r\t1\tk\n",
       "",
       "line 2: unexpected: r\\t1\\tk",
       2},
      {"entry with three fields",
       {},
       bucket + "dir\ta/\no\tF\t1\n",
       "",
       "line 3: unexpected: o\\tF\\t1",
       2},
      {"sidefile with four fields",
       {},
       bucket + "dir\ta/\nr\t1\tk\tx\n",
       "",
       "line 3: unexpected: r\\t1\\tk\\tx",
       2},
      {"dir with three fields",
       {},
       bucket + "dir\ta/\tb\n",
       "",
       "line 2: unexpected: dir\\ta/\\tb",
       2},
      {"CR LF line ends",
       {},
       "bucket\ts3://bk\r\ndir\ta/\r\no\tF\t" + T + "\ta/f\r\nend\r\n",
       "",
       "line 1: the line ends in CR (a listing's lines end in LF alone): bucket\\ts3://bk\\r",
       2},
      {"directory open at end of input",
       {},
       bucket + "dir\tx/\no\tF\t" + T + "\tx/f\no\tD\t" + T + "\tx/s/\n",
       "",
       "no end after the directory \"x/\"",
       2},
      {"unescaped path of the open directory",
       {},
       bucket + "dir\ta\\tb/\n",
       "",
       "no end after the directory \"a\\tb/\"",
       2},
      {"plans before the failure stay",
       {},
       bucket + "dir\ta/\nend\nbogus\n",
       "dir\ta/\n" + COUNT + "done\n",
       "line 4: unexpected: bogus",
       2},
      {"first line not a number", {"--first-line", "12x"}, "", "", FIRST_LINE, 2},
      {"first line 0", {"--first-line", "0"}, "", "", FIRST_LINE, 2},
  };
  // EXPECT rather than ASSERT inside ExpectRun, so one failing case still lets every later case in
  // the table run.
  for (const Case& c : cases) ExpectRun(c);
}

// A piece of a longer listing, its lines numbered as in the whole listing:
// past 2^32 lines too, in warnings and in the fatal error.
TEST(PlannerEndToEnd, MessagesNumberLinesFromTheFirstLineGiven) {
  const std::string warned = "bucket\ts3://bk\ndir\ta/\no\tF\tabc\ta/f\ndir\tb/\nend\n";
  // The one plan the listing yields, for b/, the same whatever --first-line says.
  const std::string plan = "dir\tb/\n" + COUNT + "done\n";
  const auto warnings = [](const std::string& third, const std::string& fourth) {
    return "line " + third + ": warning: time \"abc\" is not decimal digits, read as 0 (later "
           "ones are only counted)\ntamo-sidefiles: line " + fourth +
           ": warning: dir line before the end of the directory \"a/\", which gets no plan\n"
           "tamo-sidefiles: warning: times that are not decimal digits: 1, the first on line " +
           third;
  };
  const Case cases[] = {
      {"from 1", {"--first-line", "1"}, warned, plan, warnings("3", "4"), 0},
      {"from 1450", {"--first-line", "1450"}, warned, plan, warnings("1452", "1453"), 0},
      {"past 2^32",
       {"--first-line", "4294967295"},
       warned,
       plan,
       warnings("4294967297", "4294967298"),
       0},
      {"fatal",
       {"--first-line", "4294967295"},
       "bucket\ts3://bk\nbogus\n",
       "",
       "line 4294967296: unexpected: bogus",
       2},
  };
  for (const Case& c : cases) ExpectRun(c);
}

// Keys are relative to the bucket, and the planner splits every URI at the
// bucket name: a URI with anything more would make the two views disagree
// (the directory's own marker was found in neither and silently dropped).
TEST(PlannerEndToEnd, ABucketLineWithMoreThanTheBucketIsFatal) {
  const std::string directory =
      "dir\tx/\no\tF\t" + T + "\tx/a\no\tD\t" + T + "\tx/E/\nr\t" + T + "\tx/" + L + "/D/d\nend\n";
  const std::string why = " (name the bucket alone; keys carry the path)";
  // Each URI either has something after the bucket name, even a lone slash, or has no bucket name
  // at all.
  for (const std::string bucket : {"s3://bk/pre", "s3://bk/pre/", "s3://bk//", "s3://bk/a/b",
                                   "s3://", "s3:///", "gs:///pre"}) {
    // As the first line, the bad bucket stops the run before any output.
    ExpectRun({bucket,
               {},
               "bucket\t" + bucket + "\n" + directory,
               "",
               "line 1: not a bucket: " + bucket + why,
               2});
    // Also when it replaces a good bucket: the plans made before it stay.
    ExpectRun({bucket + " later",
               {},
               "bucket\ts3://bk\n" + directory + "bucket\t" + bucket + "\n" + directory,
               "dir\tx/\ncreate\tx/.qb/D/d\nlegacy\tx/" + L + "/D/d\ncount\t0\t0\t0\t0\t1\ntodo\n",
               "line 7: not a bucket: " + bucket + why,
               2});
  }
}

// Write failures end the run with status 2 and a message carrying the system's error text.
TEST(PlannerEndToEnd, OutputThatCannotBeWrittenFails) {
  const std::string listing = "bucket\ts3://bk\ndir\ta/\nend\n";
  // Writes to /dev/full fail with "No space left on device".
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // The .out option hands this descriptor to the tool as its standard output.
  const ToolRun to_full = RunTool(listing, {}, {.out = full});
  // Closed once the run is over.
  close(full);
  EXPECT_EQ(to_full.err, "tamo-sidefiles: cannot write the plan: No space left on device\n");
  EXPECT_EQ(to_full.status, 2);

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Closing the read end first makes the tool's writes fail with a broken pipe; the test expects
  // that reported as an error with status 2, not the tool killed by the signal.
  close(pipe_fds[0]);
  const ToolRun to_closed = RunTool(listing, {}, {.out = pipe_fds[1]});
  close(pipe_fds[1]);
  EXPECT_EQ(to_closed.err, "tamo-sidefiles: cannot write the plan: Broken pipe\n");
  EXPECT_EQ(to_closed.status, 2);

  // With nothing to write, a full disk is no failure.
  const int full_again = open("/dev/full", O_WRONLY);
  // A listing holding only a bucket line plans nothing, so no write reaches /dev/full and the run
  // succeeds.
  EXPECT_EQ(RunTool("bucket\ts3://bk\n", {}, {.out = full_again}).status, 0);
  close(full_again);
}

// Read failures are fatal with status 2, nothing on standard output and the system's error text in
// the message.
TEST(PlannerEndToEnd, InputThatCannotBeReadFails) {
  // Reading from a directory descriptor fails with "Is a directory".
  const int directory = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  // The .in option hands this descriptor to the tool as its standard input.
  const ToolRun run = RunTool("", {}, {.in = directory});
  close(directory);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "tamo-sidefiles: cannot read the listing: Is a directory\n");
  EXPECT_EQ(run.status, 2);
}

// The sample listing kept in the repository plans without complaint and
// lists every legacy sidefile it holds, in listing order.
TEST(PlannerEndToEnd, SampleListing) {
  // The expected legacy lines are derived from the listing itself, so the test follows any change
  // to the sample.
  const std::string listing = sidefiles_test::SampleListing();
  std::string expected_legacy;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // The text after the last tab is the line's last field, the key for a three-field r line.
    const size_t key = line.rfind('\t');
    // Only sidefile lines whose key holds the legacy folder followed by a slash; the key is taken
    // as written in the listing, so this holds only while the tool writes those keys back
    // unchanged.
    if (line.starts_with("r\t") && line.find(L + "/") != std::string::npos) {
      expected_legacy += "legacy\t" + line.substr(key + 1) + "\n";
    }
  }
  // Guards against a sample with no legacy sidefiles, where two empty strings would compare equal
  // and the test would prove nothing.
  ASSERT_FALSE(expected_legacy.empty());

  const ToolRun run = RunTool(listing);
  // Empty standard error means the sample draws no warning at all, not even the read-as-nothing
  // one.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  std::string legacy;
  std::istringstream plan(run.out);
  for (std::string line; std::getline(plan, line);) {
    // Only legacy lines are compared; dir, create, count and closing lines are left unchecked
    // here.
    if (line.starts_with("legacy\t")) legacy += line + "\n";
  }
  EXPECT_EQ(legacy, expected_legacy);
}

}  // namespace
