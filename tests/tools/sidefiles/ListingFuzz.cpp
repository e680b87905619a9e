/*
 * Generates listings for fuzzing tamo-sidefiles from a single mt19937_64 that is passed through
 * every helper, so one seed always gives the same listing. Valid listings are built by
 * listing_test::DirectoryListing from random entries and sidefiles in either folder. Mutated
 * listings split a valid one into lines, edit them, and join them again. Random listings put
 * together keywords and random fields.
 */
#include "ListingFuzz.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <utility>

#include "ClientFS/AttributeCodecFolders.h"
#include "SidefileListing.h"

namespace listing_fuzz {
namespace {

using listing_test::DirectoryListing;
using listing_test::EntryAttributes;
using listing_test::Folder;
using listing_test::NamedAttributes;
using Lines = std::vector<std::string>;

const std::string kBucket = "s3://bk";
// The base second for every written time, so that times stay close together.
const time_t kWrittenSec = 1717171717;
const std::string kLegacyFolder(AttributeCodec::LEGACY_FOLDER);

// Uniform in [0, n-1], so n must be at least 1.
size_t Pick(std::mt19937_64& rng, size_t n) {
  return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

// True with chance 1 in `one_in`, so Chance(rng, 2) is true half the time.
bool Chance(std::mt19937_64& rng, size_t one_in) {
  return Pick(rng, one_in) == 0;
}

// Returns a reference into `choices`, which must not be empty.
template <class T>
const T& OneOf(std::mt19937_64& rng, const std::vector<T>& choices) {
  return choices[Pick(rng, choices.size())];
}

// Names that need escaping, UTF-8, spaces and lengths near the limits.
const std::string& EntryName(std::mt19937_64& rng) {
  // Static, so the returned reference stays valid.
  static const Lines names = {
      "f", "g", "notes.txt", "x y", "t\tab", "\xC3\xA9t\xC3\xA9", std::string(120, 'n')};
  return OneOf(rng, names);
}

// Modes are a regular file, a directory, a symlink and a private file. Owners are 0, 1000 or 2000.
// Times fall up to 100000 s before kWrittenSec. The chances are: mtime 1 in 2, ctime 1 in 3, ACL 1
// in 3, default ACL 1 in 5.
EntryAttributes RandomAttributes(std::mt19937_64& rng) {
  static const Lines acls = {"user::rw-\ngroup::r--\nother::r--\n",
                             "user::rwx\nuser:1001:r-x\ngroup::r-x\nmask::r-x\nother::---\n"};
  EntryAttributes attributes;
  attributes.mode = OneOf<uint32_t>(rng, {0100644, 040755, 0120777, 0100600});
  attributes.uid = uint32_t(Pick(rng, 3) * 1000);
  attributes.gid = uint32_t(Pick(rng, 3) * 1000);
  if (Chance(rng, 2)) attributes.mtime_sec = kWrittenSec - time_t(Pick(rng, 100000));
  if (Chance(rng, 3)) attributes.ctime_sec = kWrittenSec - time_t(Pick(rng, 100000));
  if (Chance(rng, 3)) attributes.acl = OneOf(rng, acls);
  if (Chance(rng, 5)) attributes.default_acl = OneOf(rng, acls);
  return attributes;
}

std::vector<NamedAttributes> SomeEntries(std::mt19937_64& rng) {
  std::vector<NamedAttributes> entries;
  // One to four entries, whose names may repeat.
  for (size_t n = 1 + Pick(rng, 4); n > 0; --n) {
    entries.push_back({EntryName(rng), RandomAttributes(rng)});
  }
  return entries;
}

// Times close together, so that sidefiles of one entry compete.
time_t WrittenSec(std::mt19937_64& rng) {
  // One of kWrittenSec, +60, +120 or +180.
  return kWrittenSec + time_t(Pick(rng, 4)) * 60;
}

void AddSomething(DirectoryListing& d, std::mt19937_64& rng) {
  const Folder folder = Chance(rng, 2) ? Folder::Legacy : Folder::Qb;
  const time_t sec = WrittenSec(rng);
  // A millisecond within the chosen second: second kWrittenSec+60 with a pick of 250 gives
  // 1717171777250.
  const uint64_t ms = uint64_t(sec) * 1000 + Pick(rng, 1000);
  const std::string& name = EntryName(rng);
  switch (Pick(rng, 12)) {
    case 0:
      d.File(name, ms);
      break;
    case 1:
      d.Subdir(name, ms);
      break;
    case 2:
      d.Single(name, RandomAttributes(rng), sec, folder);
      break;
    case 3:
      d.Partial(SomeEntries(rng), sec, folder);
      break;
    case 4:
      d.Consolidation(SomeEntries(rng), sec, folder);
      break;
    case 5:
      d.Symlink(name, OneOf<std::string>(rng, {"t", "../up", "/abs/x"}), sec, folder);
      break;
    case 6:
      // The original and its hard link share inode 42.
      d.Original("orig", 42, {name}, sec, folder);
      d.HardLink(name, "orig", 42, sec, folder);
      break;
    case 7:
      d.DeletedLink(name, sec, folder);
      break;
    case 8:
      d.SubdirMarker(name, Chance(rng, 2), ms, folder);
      break;
    case 9:
      d.OwnMarker(ms, folder);
      break;
    case 10:  // the sync-info object lies at the bucket root
      // Away from the root this case adds nothing.
      if (d.dir().empty()) d.SyncInfo(ms, folder);
      break;
    default:
      // A raw key in the legacy folder, named after the entry but not made by the project's
      // writers.
      d.Sidefile(d.dir() + kLegacyFolder + "/" + name, ms);
      break;
  }
}

std::vector<std::string> Args(std::mt19937_64& rng, Credentials& creds) {
  // Stores the values it passes as options in `creds`, so that DirectoryListing writes names with
  // the same split and maximum path as the run. Listing 250 and 1015 twice gives them double
  // weight.
  creds.split_at = OneOf<int>(rng, {250, 250, 60, 20});
  creds.max_path_size = OneOf<int>(rng, {1015, 1015, 400, 256});
  return {"--split-at", std::to_string(creds.split_at), "--max-path",
          std::to_string(creds.max_path_size)};
}

// Unlike getline, gives nothing for "" and one line for "a\n". "\n\n" gives "", "".
Lines SplitLines(const std::string& text) {
  Lines lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Ends every line with LF, so text that had no final LF gains one.
std::string JoinLines(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Half the time printable ASCII from 0x20 to 0x7E, a quarter of the time any byte from 1 to 255,
// and a quarter of the time a byte from `special`.
char RandomByte(std::mt19937_64& rng) {
  static const std::string special = "/\\+-0123456789.:";
  switch (Pick(rng, 4)) {
    case 0:
      return char(1 + Pick(rng, 255));  // any byte but NUL
    case 1:
      return special[Pick(rng, special.size())];
    default:
      return char(' ' + Pick(rng, 95));  // printable ASCII
  }
}

// Indices of the lines whose kind is `kind`.
std::vector<size_t> LinesOfKind(const Lines& lines, const std::string& kind) {
  std::vector<size_t> found;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Tests for a prefix of the kind plus TAB, so "dir" does not match "dirx\t".
    if (lines[i].rfind(kind + "\t", 0) == 0) found.push_back(i);
  }
  return found;
}

// Where the key of an "r" line starts: after its second TAB.
size_t KeyStart(const std::string& line) {
  // "r\t123\ta/b" gives 6. A line with fewer than two TABs gives its length, so there is no key to
  // edit.
  const size_t tab = line.find('\t', line.find('\t') + 1);
  return tab == std::string::npos ? line.size() : tab + 1;
}

void MutateName(std::string& line, std::mt19937_64& rng) {
  const size_t start = KeyStart(line);
  if (start >= line.size()) return;
  // The edit point always lies inside the key. `erase` stops at the end of the line.
  const size_t at = start + Pick(rng, line.size() - start);
  switch (Pick(rng, 5)) {
    case 0:
      line[at] = RandomByte(rng);
      break;
    case 1:
      line.erase(at, 1 + Pick(rng, 8));
      break;
    case 2:
      line.resize(at);
      break;
    case 3:
      line.insert(at, 1 + Pick(rng, 3), RandomByte(rng));
      break;
    default: {  // a stretch of the name repeated, as a doubled name component
      const std::string stretch = line.substr(at, 1 + Pick(rng, 30));
      line.insert(at, stretch);
      break;
    }
  }
}

// Moves an "r" line into another directory's block, its key rewritten below
// that directory.
void MoveSidefile(Lines& lines, std::mt19937_64& rng) {
  const std::vector<size_t> sidefiles = LinesOfKind(lines, "r");
  const std::vector<size_t> dirs = LinesOfKind(lines, "dir");
  if (sidefiles.empty() || dirs.empty()) return;
  const size_t from = OneOf(rng, sidefiles);
  // The last "dir" line before the sidefile is taken as its directory. If no "dir" line comes
  // before it, index 0 is used.
  size_t from_dir = 0;
  for (const size_t d : dirs) {
    if (d < from) from_dir = d;
  }
  const size_t to_dir = OneOf(rng, dirs);
  // Dropping "dir\t" leaves the escaped directory path, which begins the key of each sidefile in
  // that block. The key is rewritten only when it starts with that path.
  const std::string old_prefix = lines[from_dir].substr(4);
  const std::string new_prefix = lines[to_dir].substr(4);
  std::string line = lines[from];
  const size_t start = KeyStart(line);
  if (line.compare(start, old_prefix.size(), old_prefix) == 0) {
    line.replace(start, old_prefix.size(), new_prefix);
  }
  lines.erase(lines.begin() + std::ptrdiff_t(from));
  // Erasing `from` shifts every later line up by one. With from=5 and to_dir=7, the directory is
  // now at 6 and the line goes in at 7, just below it.
  const size_t target = to_dir < from ? to_dir : to_dir - 1;
  lines.insert(lines.begin() + std::ptrdiff_t(target + 1), line);
}

// A sidefile name read in the other folder, in the alphabet it was not
// written in.
void SwapFolder(std::string& line) {
  static const std::string qb = ".qb/";
  static const std::string legacy = kLegacyFolder + "/";
  // Changes only the first folder name found, legacy before ".qb". The rest of the name is left as
  // it was.
  if (const size_t at = line.find(legacy); at != std::string::npos) {
    line.replace(at, legacy.size(), qb);
  } else if (const size_t at_qb = line.find(qb); at_qb != std::string::npos) {
    line.replace(at_qb, qb.size(), legacy);
  }
}

void Mutate(Lines& lines, std::mt19937_64& rng) {
  if (lines.empty()) return;
  const std::vector<size_t> sidefiles = LinesOfKind(lines, "r");
  // Of the 11 cases, three edit a name and one each moves, duplicates, drops, swaps or shuffles
  // lines, garbles a time, swaps a folder or changes a byte.
  switch (Pick(rng, 11)) {
    case 0:
    case 1:
    case 2:
      if (!sidefiles.empty()) MutateName(lines[OneOf(rng, sidefiles)], rng);
      break;
    case 3:
      MoveSidefile(lines, rng);
      break;
    case 4: {  // a sidefile listed twice, maybe in another directory
      if (sidefiles.empty()) break;
      const std::string copy = lines[OneOf(rng, sidefiles)];
      // Inserts at 1 to size, so never above the first line, and possibly at the end.
      lines.insert(lines.begin() + std::ptrdiff_t(1 + Pick(rng, lines.size())), copy);
      break;
    }
    case 5:
      lines.erase(lines.begin() + std::ptrdiff_t(Pick(rng, lines.size())));
      break;
    case 6: {
      const size_t first = Pick(rng, lines.size());
      // May swap a line with itself.
      std::swap(lines[first], lines[Pick(rng, lines.size())]);
      break;
    }
    case 7: {  // one directory's lines in another order
      const std::vector<size_t> dirs = LinesOfKind(lines, "dir");
      if (dirs.empty()) break;
      const size_t first = OneOf(rng, dirs) + 1;
      size_t last = first;
      while (last < lines.size() && lines[last] != "end") ++last;
      std::shuffle(lines.begin() + std::ptrdiff_t(first), lines.begin() + std::ptrdiff_t(last),
                   rng);
      break;
    }
    case 8: {  // a time that is no number, overflows or goes back
      if (sidefiles.empty()) break;
      std::string& line = lines[OneOf(rng, sidefiles)];
      const std::string time = OneOf<std::string>(
          rng,
          {"", "abc", "-1", "18446744073709551615", "99999999999999999999", "0", "1717171717999"});
      // The substring starts one byte before the key, which keeps the TAB in front of it.
      line = "r\t" + time + line.substr(KeyStart(line) - 1);
      break;
    }
    case 9:
      if (!sidefiles.empty()) SwapFolder(lines[OneOf(rng, sidefiles)]);
      break;
    default: {  // a byte anywhere
      std::string& line = lines[Pick(rng, lines.size())];
      if (!line.empty()) line[Pick(rng, line.size())] = RandomByte(rng);
      break;
    }
  }
}

std::string RandomField(std::mt19937_64& rng) {
  static const Lines pieces = {"s3://bk",
                               "a/",
                               kLegacyFolder + "/",
                               ".qb/",
                               "d/+1",
                               "E/-a",
                               "M/",
                               "A/",
                               "S/",
                               "\\t",
                               "\\n",
                               "\\\\",
                               "\\",
                               "D",
                               "F",
                               "1717171717000",
                               "/",
                               ""};
  std::string field;
  // Zero to four pieces. Each is a random byte one time in four, otherwise a listing fragment,
  // some of them escapes or a lone backslash.
  for (size_t n = Pick(rng, 5); n > 0; --n) {
    if (Chance(rng, 4)) {
      field += RandomByte(rng);
    } else {
      field += OneOf(rng, pieces);
    }
  }
  return field;
}

}  // namespace

FuzzListing ValidListing(std::mt19937_64& rng) {
  static const Lines dirs = {
      "", "a/", "a/b/", "photos 2024/", "t\tab/", "\xC3\xA9/", std::string(150, 'd') + "/"};
  Credentials creds;
  // Args must fill `creds` before any DirectoryListing is built from it.
  FuzzListing listing{Args(rng, creds), listing_test::BucketLine(kBucket)};
  // One to three directories, each with one to eight additions. A path may be picked twice, which
  // gives two blocks for the same directory.
  for (size_t n = 1 + Pick(rng, 3); n > 0; --n) {
    DirectoryListing d(kBucket, OneOf(rng, dirs), creds);
    for (size_t k = 1 + Pick(rng, 8); k > 0; --k) AddSomething(d, rng);
    listing.text += d.Text();
  }
  return listing;
}

FuzzListing MutatedListing(std::mt19937_64& rng) {
  FuzzListing listing = ValidListing(rng);
  Lines lines = SplitLines(listing.text);
  // Applies one to four mutations.
  for (size_t n = 1 + Pick(rng, 4); n > 0; --n) Mutate(lines, rng);
  listing.text = JoinLines(lines);
  return listing;
}

FuzzListing RandomListing(std::mt19937_64& rng) {
  static const Lines kinds = {"bucket", "dir", "o", "r", "end", "x", ""};
  FuzzListing listing;
  // Nine listings in ten start with the bucket line. The args are always empty.
  if (!Chance(rng, 10)) listing.text = listing_test::BucketLine(kBucket);
  for (size_t n = 1 + Pick(rng, 20); n > 0; --n) {
    std::string line = OneOf(rng, kinds);
    for (size_t fields = Pick(rng, 5); fields > 0; --fields) line += "\t" + RandomField(rng);
    listing.text += line;
    // One time in four the last line has no LF.
    if (n > 1 || !Chance(rng, 4)) listing.text += "\n";
  }
  return listing;
}

FuzzListing AnyListing(std::mt19937_64& rng) {
  // One in ten valid, two in ten random, seven in ten mutated.
  switch (Pick(rng, 10)) {
    case 0:
      return ValidListing(rng);
    case 1:
    case 2:
      return RandomListing(rng);
    default:
      return MutatedListing(rng);
  }
}

}  // namespace listing_fuzz
