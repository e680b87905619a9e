#include "Convergence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

#include "ClientFS/AttributeStoreConversionState.h"
#include "ClientFS/AttributeStoreMarkers.h"
#include "ClientFS/AttributeStoreSplit.h"
#include "ClientFS/AttributeStoreViews.h"
#include "RunTool.h"
#include "tools/sidefiles/BucketParser.h"
#include "tools/sidefiles/ListingText.h"
#include "tools/sidefiles/Options.h"

namespace sidefiles_test {
namespace {

using CloudList::TransportRecordList;
using sidefiles::Escape;
using sidefiles::Fields;
using sidefiles::Unescape;

// Splits at every LF with getline, so a final LF adds no empty line: "a\n\nb\n" gives "a", "",
// "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// One directory of a listing, read the way the planner reads it.
struct ListedDirectory {
  CloudUri dir_uri;
  TransportRecordList entries;
  TransportRecordList own;  // records in a reserved folder
};

// Expects a bucket line before any "dir" line, and a "dir" line before any "o" or "r" line,
// because it dereferences the bucket and the open directory without checks. An "o" line has its
// type in field 1, its time in field 2 and its key in field 3. An "r" line has its time in field 1
// and its key in field 2.
std::map<std::string, ListedDirectory> ReadListing(const std::string& listing) {
  std::map<std::string, ListedDirectory> dirs;
  std::optional<CloudUri> bucket;
  ListedDirectory* current = nullptr;
  // Only "r" keys that this folder set counts as reserved go into `own`; the others are dropped.
  const AttributeCodec::SidefileFolders reserved{AttributeCodec::LEGACY_FOLDER, true};
  for (const std::string& line : Lines(listing)) {
    const std::vector<std::string> fields = Fields(line);
    if (fields[0] == "bucket") bucket = CloudUri::Parse(fields[1])->AsDir();
    if (fields[0] == "dir") {
      const std::string dir = Unescape(fields[1]);
      // A second "dir" line for the same path replaces what the earlier block collected.
      current =
          &dirs.insert_or_assign(dir, ListedDirectory{bucket->Join(dir), {}, {}}).first->second;
    }
    if (fields[0] == "o") {
      // Keys are relative to the bucket, so the full URI is the bucket string followed by the
      // unescaped key.
      const CloudUri uri = CloudUri::Parse(bucket->str() + Unescape(fields[3])).value();
      current->entries.push_back(CloudList::MakeTransport(
          fields[1][0], uri, std::string(uri.Name()), "", 0, TimestampMs(std::stoull(fields[2]))));
    }
    if (fields[0] == "r") {
      const CloudUri uri = CloudUri::Parse(bucket->str() + Unescape(fields[2])).value();
      if (reserved.InReserved(uri)) {
        current->own.push_back(
            CloudList::MakeTransport('F', uri, "", "", 0, TimestampMs(std::stoull(fields[1]))));
      }
    }
  }
  return dirs;
}

// Encoded subdirectory name -> sign of its newest marker.
std::map<std::string, bool> MarkerSigns(const ListedDirectory& dir,
                                        const TransportRecordList& records,
                                        const AttributeCodec::SidefileFolders& folders) {
  std::map<std::string, bool> signs;
  for (const auto& [name, marker] :
       LatestMarkers(dir.dir_uri, sidefiles::BucketParser(), records, folders)) {
    signs[name] = marker.is_positive;
  }
  return signs;
}

// Matches on the end of the full URI string, so any record in any subfolder can match.
bool Lists(const TransportRecordList& records, const std::string& suffix) {
  for (const auto& record : records) {
    if (record->Uri().str().ends_with(suffix)) return true;
  }
  return false;
}

// ".qb" after the plan gives what both folders gave before, and the markers
// of listed subdirectories keep their sign.
void ExpectQbReadsAsBefore(const ListedDirectory& before, const ListedDirectory& after,
                           size_t split_at) {
  const sidefiles::BucketParser parser;
  const ConversionStores& stores = TheConversionStores();
  // SplitByFolder returns the legacy records first and the ".qb" records second.
  const auto [legacy_before, qb_before] = SplitByFolder(before.own);
  const auto [legacy_after, qb_after] = SplitByFolder(after.own);
  const SidefileView want =
      ViewThrough(stores.both, parser, before.dir_uri, before.entries, before.own);
  const SidefileView got =
      ViewThrough(stores.qb_store, parser, after.dir_uri, after.entries, qb_after);
  // An empty Difference means the ".qb"-only view after the plan equals the combined view before
  // it.
  EXPECT_EQ(Difference(want, got), "") << before.dir_uri.str();

  const std::map<std::string, bool> legacy_signs =
      MarkerSigns(before, legacy_before, ConversionState::legacy_folders);
  const std::map<std::string, bool> qb_signs_before =
      MarkerSigns(before, qb_before, ConversionState::qb_folders);
  const std::map<std::string, bool> qb_signs =
      MarkerSigns(after, qb_after, ConversionState::qb_folders);
  // For each listed subdirectory, the marker keys are encoded in both folders with the run's
  // split_at. A subdirectory is skipped when either encoding returns nonzero.
  for (const auto& entry : before.entries) {
    if (!entry->IsDir()) continue;
    CloudUriParts legacy_positive, legacy_negative, qb_positive, qb_negative;
    const CloudUriParts sub = parser.ParseUri(entry->Uri());
    if (AttributeCodec::EncodedDirMarkers(sub, legacy_positive, legacy_negative, split_at,
                                          ConversionState::legacy_folders) != 0 ||
        AttributeCodec::EncodedDirMarkers(sub, qb_positive, qb_negative, split_at,
                                          ConversionState::qb_folders) != 0) {
      continue;
    }
    // Both maps are looked up by the marker key without its first character.
    const auto legacy = legacy_signs.find(legacy_positive.key.substr(1));
    const std::string qb_name = qb_positive.key.substr(1);
    // Only subdirectories that had a legacy marker and no ".qb" marker before are checked, because
    // only those need the plan to carry a marker over.
    if (legacy == legacy_signs.end() || qb_signs_before.contains(qb_name)) continue;
    ASSERT_TRUE(qb_signs.contains(qb_name)) << entry->Uri().str();
    EXPECT_EQ(qb_signs.at(qb_name), legacy->second) << entry->Uri().str();
  }
  // Each legacy object ending in one of these suffixes must be matched after the plan by a ".qb"
  // record ending in ".qb" plus the same suffix, for example ".qb/D/d".
  for (const std::string suffix : {"/D/d", "/N/.quill.berth.sync"}) {
    if (Lists(legacy_before, suffix)) {
      EXPECT_TRUE(Lists(qb_after, ".qb" + suffix)) << before.dir_uri.str() << suffix;
    }
  }
}

}  // namespace

// Carries the plan out, rereads the resulting listing, and views only the ".qb" half of the
// directory's own records. The `at` call requires `dir` to be listed.
SidefileView QbViewAfter(const std::string& listing, const std::vector<PlanBlock>& plan,
                         const std::string& dir) {
  const ListedDirectory after = ReadListing(CarryOut(listing, plan)).at(dir);
  return ViewThrough(TheConversionStores().qb_store, sidefiles::BucketParser(), after.dir_uri,
                     after.entries, SplitByFolder(after.own).second);
}

// Unescapes every field first. A "dir" line starts a block, and lines before the first "dir" are
// ignored. "count" keeps the raw line after its 6-character "count\t" prefix, so
// "count\t3\t1\t3\t1\t2" stores "3\t1\t3\t1\t2". A later status line overwrites an earlier one.
std::vector<PlanBlock> ParsePlan(const std::string& out) {
  std::vector<PlanBlock> blocks;
  for (const std::string& line : Lines(out)) {
    std::vector<std::string> fields = Fields(line);
    for (std::string& field : fields) field = Unescape(field);
    if (fields[0] == "dir") blocks.push_back({fields[1], {}, {}, {}, {}, {}});
    if (blocks.empty()) continue;
    PlanBlock& block = blocks.back();
    if (fields[0] == "create") block.create.push_back(fields[1]);
    if (fields[0] == "copy") block.copy.emplace_back(fields[1], fields[2]);
    if (fields[0] == "legacy") block.legacy.push_back(fields[1]);
    if (fields[0] == "count") block.count = line.substr(6);
    if (fields[0] == "done" || fields[0] == "todo") block.status = fields[0];
    if (fields[0] == "error") block.status = "error\t" + fields[1];
  }
  return blocks;
}

std::string CarryOut(const std::string& listing, const std::vector<PlanBlock>& plan) {
  std::map<std::string, const PlanBlock*> todo;
  for (const PlanBlock& block : plan) {
    if (block.status == "todo") todo[block.dir] = &block;
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string time = std::to_string(now + 1000);
  std::string result;
  const PlanBlock* open = nullptr;
  for (const std::string& line : Lines(listing)) {
    const std::vector<std::string> fields = Fields(line);
    if (fields[0] == "dir") {
      const auto found = todo.find(Unescape(fields[1]));
      open = found == todo.end() ? nullptr : found->second;
    }
    if (fields[0] == "end" && open) {
      for (const std::string& key : open->create)
        result += "r\t" + time + "\t" + Escape(key) + "\n";
      for (const auto& [from, to] : open->copy) result += "r\t" + time + "\t" + Escape(to) + "\n";
    }
    result += line + "\n";
  }
  return result;
}

std::vector<std::string> LinksRead(const std::string& listing, const std::string& dir) {
  const ListedDirectory listed = ReadListing(listing).at(dir);
  const SidefileView view = ViewThrough(TheConversionStores().both, sidefiles::BucketParser(),
                                        listed.dir_uri, listed.entries, listed.own);
  std::vector<std::string> lines;
  for (const auto& [uri, link] : LinksOf(view.symlinks)) {
    std::string line = uri.str() + " " + link.type + " [" + link.target +
                       "] inode=" + std::to_string(link.inode) + " back=";
    for (const std::string& back : link.backrefs) line += back + ";";
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<PlanBlock> ExpectConverges(const std::string& listing,
                                       const std::vector<std::string>& args) {
  // ParseOptions needs the program name as argv[0], while RunTool takes the options alone.
  std::vector<const char*> argv = {"tamo-sidefiles"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const ToolRun first = RunTool(listing, args);
  EXPECT_EQ(first.status, 0) << first.err;
  const std::vector<PlanBlock> plan = ParsePlan(first.out);
  const std::string carried_out = CarryOut(listing, plan);
  const ToolRun second = RunTool(carried_out, args);
  EXPECT_EQ(second.status, 0) << second.err;
  std::map<std::string, PlanBlock> replanned;
  for (PlanBlock& block : ParsePlan(second.out)) replanned[block.dir] = std::move(block);

  Credentials creds;
  EXPECT_EQ(sidefiles::ParseOptions(int(argv.size()), argv.data(), creds).error, "");
  // The marker keys must be encoded with the same split point the tool was run with.
  const size_t split_at = SplitAt(creds);
  const auto before = ReadListing(listing);
  const auto after = ReadListing(carried_out);
  for (const PlanBlock& block : plan) {
    if (block.status != "todo") continue;
    // operator[] gives a default block with an empty status when the second run has no plan for
    // the directory, so the next check fails instead of throwing.
    const PlanBlock& again = replanned[block.dir];
    EXPECT_EQ(again.status, "done") << block.dir << "\n" << second.out;
    EXPECT_EQ(again.legacy, block.legacy) << block.dir;
    ExpectQbReadsAsBefore(before.at(block.dir), after.at(block.dir), split_at);
  }
  return plan;
}

}  // namespace sidefiles_test
