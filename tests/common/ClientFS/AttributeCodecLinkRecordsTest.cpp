/*
 * Drives the link sidefile writer and ParseSymLinkRecords end to end. Writer turns a link, a
 * deletion or a back link into object names. Parse feeds those names as a listing to the parser,
 * optionally on top of records the caller already holds, and Describe flattens the result into one
 * comparable line per record. The tests check which state wins by stamp and listing order, how
 * split links and long names are reassembled, the stubs and incomplete flag of selective mode, how
 * back references are added and deleted, and that names from either folder, or re-slashed by
 * another writer, read back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodec.h"
#include "link_test_support.h"

namespace AttributeCodec {
namespace {

using namespace link_test;
using CloudList::TransportRecordHardLink;
using CloudList::TransportRecordList;
using CloudList::TransportRecordSymlink;

// Stamps keep seconds above the low 8 bits, and records report whole seconds as milliseconds. So
// Stamp(200) reads 200000, a raw 500 reads 1000, and Stamp(100) + 7 still reads 100000.
constexpr uint64_t Stamp(uint64_t seconds) {
  return seconds << 8;
}

// Fields are in aggregate order, so Writer{folders, split_at} keeps the default max_path of 1015.
// max_path caps the length of every name written, as the round trip asserts.
struct Writer {
  SidefileFolders folders = kQb;
  size_t split_at = 250;
  size_t max_path = 1015;

  std::vector<std::string> Link(const std::string& path, const std::string& target, uint64_t stamp,
                                SymlinkType type = simple_symlink, uint64_t inode = 0,
                                bool deleted = false) const {
    return SymlinkToStrings(path.c_str(), target.c_str(), CommonCacheMetadataMap_Attributes(),
                            split_at, max_path, deleted, type, inode, folders, stamp);
  }
  std::vector<std::string> Deletion(const std::string& path, uint64_t stamp) const {
    return Link(path, "", stamp, simple_symlink, 0, true);
  }
  std::vector<std::string> Back(const std::string& original, const std::string& link,
                                uint64_t stamp, bool deleted = false) const {
    return BackLinkToStrings(original.c_str(), link.c_str(), deleted, split_at, max_path, folders,
                             stamp);
  }
};

struct Parsed {
  TransportRecordList records;
  bool incomplete = false;
};

// previous is moved into the list the parser fills, so tests can see what happens to records the
// caller already had. The return value is the parser's incomplete flag.
Parsed Parse(const std::vector<std::string>& keys, Selective selective = NO,
             const SidefileFolders& folders = kQb, TransportRecordList previous = {}) {
  Parsed parsed;
  parsed.records = std::move(previous);
  parsed.incomplete =
      ParseSymLinkRecords(Listing(keys), parsed.records, selective, nullptr, "dir", folders);
  return parsed;
}

// One line per record: URI, type, time, target, inode of hard links, back references.
std::vector<std::string> Describe(const TransportRecordList& records) {
  std::vector<std::string> lines;
  for (const auto& r : records) {
    // Records that are not symlinks print "?" as their target. Hard links also print their inode
    // and their back references in the order held.
    const auto* link = dynamic_cast<const TransportRecordSymlink*>(r.get());
    std::string line = r->Uri().str() + " " + r->GetType() + " " +
                       std::to_string(r->GetTimestampMs().count()) + " [" +
                       (link ? link->target() : "?") + "]";
    if (const auto* hard = dynamic_cast<const TransportRecordHardLink*>(r.get())) {
      line += " inode=" + std::to_string(hard->GetHardInode()) + " back=";
      for (const std::string& back : hard->GetBackRefs()) line += back + ";";
    }
    lines.push_back(line);
  }
  return lines;
}

const std::string kX = "s3://bk/d/x";

TEST(ParseSymLinkRecords, EmptyListingEmptiesTheCallersList) {
  // Even with a record already in the list, an empty listing leaves the list empty and not
  // incomplete.
  TransportRecordList previous = Parse(Writer().Link("d/x", "t", Stamp(5))).records;
  ASSERT_EQ(previous.size(), 1u);
  const Parsed parsed = Parse({}, YES, kQb, previous);
  EXPECT_TRUE(parsed.records.empty());
  EXPECT_FALSE(parsed.incomplete);
}

TEST(ParseSymLinkRecords, NewestWholeStateWins) {
  const Writer w;
  std::vector<std::string> keys = w.Link("d/x", "old", Stamp(100));
  Append(keys, w.Link("d/x", "new", Stamp(200)));
  EXPECT_EQ(Describe(Parse(keys).records), std::vector<std::string>{kX + " S 200000 [new]"});

  // A deletion newer than every state removes the link in both modes, leaving no stub.
  Append(keys, w.Deletion("d/x", Stamp(300)));
  EXPECT_TRUE(Parse(keys).records.empty());
  EXPECT_TRUE(Parse(keys, YES).records.empty());

  // Equal stamps: the state listed later wins.
  const std::vector<std::string> a = w.Link("d/x", "a", Stamp(7));
  const std::vector<std::string> b = w.Link("d/x", "b", Stamp(7));
  // Both states carry Stamp(7), and swapping their listing order swaps the winner, so a tie goes
  // to the name listed later.
  EXPECT_EQ(Describe(Parse({a[0], b[0]}).records), std::vector<std::string>{kX + " S 7000 [b]"});
  EXPECT_EQ(Describe(Parse({b[0], a[0]}).records), std::vector<std::string>{kX + " S 7000 [a]"});
}

TEST(ParseSymLinkRecords, SplitLinksAndTheirIncompleteRecords) {
  Writer w;
  w.max_path = 60;
  // A max_path of 60 forces the 40-character target into a stub and at least two parts. The raw
  // stamp 500 shifted down 8 bits is 1, so it reads as 1000 ms.
  const std::vector<std::string> split = w.Link("d/x", std::string(40, 's'), 500);
  ASSERT_GE(split.size(), 3u);
  const std::string expected = kX + " S 1000 [" + std::string(40, 's') + "]";
  EXPECT_EQ(Describe(Parse(split).records), std::vector<std::string>{expected});
  const Parsed selective = Parse(split, YES);
  // In selective mode the stub of a split link also comes back as a record of its own, with time 0
  // and an empty target, and the incomplete flag is set.
  EXPECT_EQ(Describe(selective.records), (std::vector<std::string>{expected, kX + " S 0 []"}));
  EXPECT_TRUE(selective.incomplete);

  // A missing part leaves only the stub.
  std::vector<std::string> missing = split;
  // Dropping the last part leaves no whole link, so only selective mode returns anything, and then
  // just the stub.
  missing.pop_back();
  EXPECT_TRUE(Parse(missing).records.empty());
  const Parsed onlyStub = Parse(missing, YES);
  EXPECT_EQ(Describe(onlyStub.records), std::vector<std::string>{kX + " S 0 []"});
  EXPECT_TRUE(onlyStub.incomplete);

  // A deleted split link, selectively: an empty target, then the incomplete record.
  std::vector<std::string> deleted = split;
  Append(deleted, w.Deletion("d/x", Stamp(9)));
  EXPECT_TRUE(Parse(deleted).records.empty());
  // The deletion wins over the split state, but in selective mode it still shows as a record with
  // its own time and an empty target, followed by the stub.
  EXPECT_EQ(Describe(Parse(deleted, YES).records),
            (std::vector<std::string>{kX + " S 9000 []", kX + " S 0 []"}));
}

TEST(ParseSymLinkRecords, NewestOfEqualPayloadsDatesTheState) {
  // Target a at 100, b at 200, a again at 300: the two "a" payloads share
  // their payload hash, and whichever is listed last, "a" at 300 wins.
  Writer w;
  w.max_path = 60;
  const std::string a(40, 'a'), b(40, 'b');
  const std::vector<std::string> a100 = w.Link("d/x", a, Stamp(100));
  const std::vector<std::string> b200 = w.Link("d/x", b, Stamp(200));
  const std::vector<std::string> a300 = w.Link("d/x", a, Stamp(300));
  // Both orders must give the state at 300, so the two "a" writes are told apart by stamp, not by
  // their position in the listing.
  for (const auto& order : {std::vector{a100, b200, a300}, std::vector{a300, b200, a100}}) {
    std::vector<std::string> keys;
    for (const auto& names : order) Append(keys, names);
    EXPECT_EQ(Describe(Parse(keys).records),
              std::vector<std::string>{kX + " S 300000 [" + a + "]"});
  }
}

TEST(ParseSymLinkRecords, HardLinksCarryInodesAndBackReferences) {
  const Writer w;
  std::vector<std::string> keys = w.Link("d/o", "../a", Stamp(10), hardoriginal_symlink, 42);
  Append(keys, w.Link("d/h", "o", Stamp(11), hardlink_to_file, 42));
  Append(keys, w.Back("d/o", "/d/h", Stamp(12)));
  Append(keys, w.Back("d/o", "/d/g", Stamp(13)));
  // Back references come back as /d/g then /d/h, though they were written the other way. They
  // attach to the original d/o, not to the link d/h.
  const Parsed parsed = Parse(keys);
  EXPECT_EQ(Describe(parsed.records),
            (std::vector<std::string>{"s3://bk/d/h H 11000 [o] inode=42 back=",
                                      "s3://bk/d/o s 10000 [../a] inode=42 back=/d/g;/d/h;"}));
  ASSERT_EQ(parsed.records.size(), 2u);
  EXPECT_EQ(parsed.records[1]->object_size_, 4u);  // the target's length

  // A deletion marker at least as new as the back link hides it.
  Append(keys, w.Back("d/o", "/d/g", Stamp(13), true));
  // The deletion marker has the same Stamp(13) as the back link it hides, so an equal stamp is
  // enough.
  EXPECT_EQ(Describe(Parse(keys).records)[1], "s3://bk/d/o s 10000 [../a] inode=42 back=/d/h;");
}

// A deleted back link is one part whose chunk is the two characters of one
// byte; with a small split_at the writer's '/' falls inside that chunk.
TEST(ParseSymLinkRecords, DeletedBackLinksReadAsDeletedAtEverySplitAt) {
  const std::vector<SymlinkType> types = {simple_symlink, hardlink_to_file, hardlink_to_symlink,
                                          hardoriginal_file, hardoriginal_symlink};
  for (const SidefileFolders& folders : {kQb, kLegacy}) {
    // Counts deletion names whose last three characters hold a '/', so the final check shows the
    // sweep reached the case described above.
    size_t slashInChunk = 0;
    for (size_t split_at = 20; split_at <= 40; ++split_at) {
      const Writer w{folders, split_at};
      for (const SymlinkType type : types) {
        SCOPED_TRACE(std::string(folders.name) + " split_at=" + std::to_string(split_at) +
                     " type=" + std::to_string(type));
        std::vector<std::string> keys = w.Link("d/o", "t", Stamp(10), type, 42);
        // Original types get two back links. The other types are hard links without any, and
        // simple_symlink skips the back-reference check because backrefs would find no hard link.
        const bool original = type & is_original;
        if (original) {
          Append(keys, w.Back("d/o", "/d/h", Stamp(11)));
          Append(keys, w.Back("d/o", "/d/g", Stamp(11)));
        }
        // Reparses the whole key list on each call, so every check reflects all names appended so
        // far.
        auto backrefs = [&] {
          const Parsed parsed = Parse(keys, NO, folders);
          EXPECT_EQ(parsed.records.size(), 1u);
          const auto* hard =
              parsed.records.empty()
                  ? nullptr
                  : dynamic_cast<const TransportRecordHardLink*>(parsed.records[0].get());
          return hard ? hard->GetBackRefs() : std::vector<std::string>{"not a hard link"};
        };
        const std::vector<std::string> both = {"/d/g", "/d/h"};
        if (type != simple_symlink) {
          EXPECT_EQ(backrefs(), original ? both : std::vector<std::string>());
        }
        if (original) {
          const std::vector<std::string> deletion = w.Back("d/o", "/d/h", Stamp(12), true);
          ASSERT_EQ(deletion.size(), 1u);
          const std::string& name = deletion.front();
          if (name.substr(name.size() - 3).find('/') != std::string::npos) ++slashInChunk;
          Append(keys, deletion);
          // Deleting /d/h leaves /d/g. Deleting /d/g as well leaves an empty list, while the
          // record itself stays.
          EXPECT_EQ(backrefs(), std::vector<std::string>{"/d/g"});
          Append(keys, w.Back("d/o", "/d/g", Stamp(12), true));
          EXPECT_EQ(backrefs(), std::vector<std::string>{});
        }
        // The newest deletion of the link itself removes the record, whatever back links remain.
        Append(keys, w.Deletion("d/o", Stamp(13)));
        EXPECT_TRUE(Parse(keys, NO, folders).records.empty());
      }
    }
    // The sweep reaches the split_at values whose '/' cuts the chunk.
    EXPECT_GT(slashInChunk, 0u) << folders.name;
  }
}

// A legacy-folder part name with its '/' where another writer puts them:
// from split_at + 8 on, or at two thirds of split_at + 8 when the text would
// end soon after, with no regard for the header. Whole-link names and stubs
// are left alone.
std::string WithAnotherWritersSlashes(const std::string& name, size_t split_at) {
  // s is the first character after "/S/". Only names with a '/' at s + 8 and a '0' or 'B' just
  // after it are rewritten; anything else is returned as it is.
  const size_t s = name.find("/S/") + 3;
  const size_t version = s + 9;
  if (version >= name.size() || name[s + 8] != '/' ||
      (name[version] != '0' && name[version] != 'B')) {
    return name;
  }
  // Keeps the first ten characters, up to and including the version character, then appends the
  // rest with every '/' removed.
  std::string text = name.substr(s, 10);
  for (const char c : name.substr(version + 1)) {
    if (c != '/') text.push_back(c);
  }
  // Each '/' goes at split_at + 8 and then every split_at after that. When no more than split_at /
  // 2 characters would follow, it goes at the two-thirds position instead: for split_at 30 that is
  // 38, or 28 near the end. Positions count the slashes already inserted.
  for (size_t at = split_at + 8, alt = 2 * split_at / 3 + 8; at < text.size();
       at += split_at, alt += split_at) {
    text.insert(at + split_at / 2 < text.size() ? at : alt, 1, '/');
  }
  return name.substr(0, s) + text;
}

TEST(ParseSymLinkRecords, PartsReadWhereverAnotherWriterPutTheirSlashes) {
  size_t slashInHeader = 0;
  for (size_t split_at = 20; split_at <= 40; ++split_at) {
    SCOPED_TRACE("split_at " + std::to_string(split_at));
    const Writer w{kLegacy, split_at};
    const std::string target(300, 't');  // split into parts
    // A 300-character target in the legacy folder is written as several parts, and each of them is
    // rewritten below.
    std::vector<std::string> keys = w.Link("d/o", target.c_str(), Stamp(10), hardoriginal_file, 42);
    Append(keys, w.Back("d/o", "/d/h", Stamp(11)));
    Append(keys, w.Back("d/o", "/d/g", Stamp(11)));
    Append(keys, w.Back("d/o", "/d/h", Stamp(12), true));
    for (std::string& key : keys) {
      key = WithAnotherWritersSlashes(key, split_at);
      // The back-link header window: the sub-folder, '/', version, 22 more.
      const size_t s = key.find("/S/") + 3;
      // Counts names with a '/' inside that window, so the final check shows the sweep hits a
      // header cut by another writer's slash.
      if (key.find('/', s + 10) < s + 32) ++slashInHeader;
    }
    const Parsed parsed = Parse(keys, NO, kLegacy);
    ASSERT_EQ(parsed.records.size(), 1u);
    const auto* hard = dynamic_cast<const TransportRecordHardLink*>(parsed.records[0].get());
    ASSERT_NE(hard, nullptr);
    EXPECT_EQ(hard->target(), target);
    // The deleted /d/h must stay deleted after re-slashing, leaving only /d/g.
    EXPECT_EQ(hard->GetBackRefs(), std::vector<std::string>{"/d/g"});
  }
  EXPECT_GT(slashInHeader, 0u);
}

TEST(ParseSymLinkRecords, BackLinksInBothFoldersCountOnce) {
  Writer qb, legacy;
  legacy.folders = kLegacy;
  // With this folder set, names from both writers are read, as the mixed keys below need.
  const SidefileFolders dual{LEGACY_FOLDER, true};
  std::vector<std::string> keys = qb.Link("d/o", "t", Stamp(10), hardoriginal_file, 1);
  Append(keys, legacy.Back("d/o", "/d/h", Stamp(12)));
  // The same back link written into both folders shows only once, and a deletion in either folder
  // removes it.
  Append(keys, qb.Back("d/o", "/d/h", Stamp(12)));
  EXPECT_EQ(Describe(Parse(keys, NO, dual).records),
            std::vector<std::string>{"s3://bk/d/o f 10000 [t] inode=1 back=/d/h;"});
  for (const Writer* deleter : {&qb, &legacy}) {
    std::vector<std::string> withDeletion = keys;
    Append(withDeletion, deleter->Back("d/o", "/d/h", Stamp(12), true));
    EXPECT_EQ(Describe(Parse(withDeletion, NO, dual).records),
              std::vector<std::string>{"s3://bk/d/o f 10000 [t] inode=1 back="});
  }
}

TEST(ParseSymLinkRecords, NewerStateWinsAcrossFolders) {
  Writer qb, legacy;
  legacy.folders = kLegacy;
  const SidefileFolders dual{LEGACY_FOLDER, true};
  for (bool qbNewer : {true, false}) {
    // Which folder wins depends only on the stamp: 2 seconds beats 1 either way.
    std::vector<std::string> keys = legacy.Link("d/x", "legacy", Stamp(qbNewer ? 1 : 2));
    Append(keys, qb.Link("d/x", "qb", Stamp(qbNewer ? 2 : 1)));
    EXPECT_EQ(Describe(Parse(keys, NO, dual).records),
              std::vector<std::string>{kX + " S 2000 [" + (qbNewer ? "qb" : "legacy") + "]"});
  }
}

TEST(ParseSymLinkRecords, SelectiveModeTakesOverTheCallersRecords) {
  Writer w;
  w.max_path = 60;
  std::vector<std::string> keys = w.Link("d/x", std::string(40, 's'), Stamp(5));
  // The caller already holds d/x with target "kept" at 9000 ms. The split link at 5000 ms neither
  // replaces it nor adds a stub, and the flag stays clear.
  TransportRecordList previous = {
      CloudList::MakeTransportSymLink(Uri("d/x"), "x", "", TimestampMs(9000), "kept")};
  const Parsed parsed = Parse(keys, YES, kQb, previous);
  EXPECT_EQ(Describe(parsed.records), std::vector<std::string>{kX + " S 9000 [kept]"});
  EXPECT_FALSE(parsed.incomplete);
}

TEST(ParseSymLinkRecords, RebuildsLongNamesFromPieces) {
  for (const SidefileFolders& folders : {kQb, kLegacy}) {
    SCOPED_TRACE(folders.name);
    Writer w;
    w.folders = folders;
    // A max_path of 64 is too short for a 150-character name, so the writer also emits name
    // pieces.
    w.max_path = 64;
    const std::string name(150, 'n');
    const std::vector<std::string> keys = w.Link("d/" + name, "t", Stamp(3));
    ASSERT_GE(keys.size(), 8u);  // stub, at least three pairs of pieces, parts
    EXPECT_EQ(Describe(Parse(keys).records),
              std::vector<std::string>{"s3://bk/d/" + name + " S 3000 [t]"});
    // Selectively, the first bytes of the name and each name built on the
    // way are split links of their own; no name is built from a piece filed
    // under the whole name's hash, so none grows past the whole name.
    const Parsed selective = Parse(keys, YES, folders);
    EXPECT_TRUE(selective.incomplete);
    size_t timed = 0;
    for (const auto& record : selective.records) {
      // Strips the directory URI so each selective record's key can be checked as a prefix of the
      // name. Exactly one of these records carries a nonzero time.
      const std::string key = record->Uri().str().substr(std::string("s3://bk/d/").size());
      EXPECT_EQ(key, name.substr(0, key.size()));
      if (record->GetTimestampMs().count() != 0) ++timed;
    }
    EXPECT_EQ(timed, 1u);

    // Without any split part the pieces are not used.
    std::vector<std::string> onlyPieces(keys.begin(), keys.end());
    // Removes each name that holds a '/' followed by the folder's split-part character, so only
    // the stub and the pieces remain.
    onlyPieces.erase(
        std::remove_if(onlyPieces.begin(), onlyPieces.end(),
                       [&](const std::string& k) {
                         return k.find("/" + std::string(1, folders.IsQb() ? '3' : 'B')) !=
                                std::string::npos;
                       }),
        onlyPieces.end());
    EXPECT_TRUE(Parse(onlyPieces).records.empty());
  }
}

TEST(ParseSymLinkRecords, IgnoresObjectsThatAreNotLinkSidefiles) {
  // None of the three records yields a result or sets the flag, including the one whose name comes
  // from the writer but which is built with the extra argument 5.
  TransportRecordList records = {SidefileRecord(Writer().Link("d/x", "t", Stamp(1))[0], 5),
                                 SidefileRecord("d/.qb/A/11abc"), SidefileRecord("d/file")};
  TransportRecordList found;
  EXPECT_FALSE(ParseSymLinkRecords(records, found, YES, nullptr, "", kQb));
  EXPECT_TRUE(found.empty());
}

// Every writer output reads back to the state written, over both folders and
// the limits that change the form of the names.
TEST(LinkRoundTrip, EveryFormReadsBack) {
  const std::vector<std::string> names = {"x", "link name", std::string(300, 'L')};
  const std::vector<std::string> targets = {"", "../t", std::string(2000, 'T')};
  const std::vector<SymlinkType> types = {simple_symlink, hardlink_to_file, hardlink_to_symlink,
                                          hardoriginal_file, hardoriginal_symlink};
  for (const SidefileFolders& folders : {kQb, kLegacy}) {
    // The split_at and max_path values run from limits that force parts and pieces up to the
    // defaults.
    for (size_t split_at : {20, 29, 35, 250}) {
      for (size_t max_path : {110, 256, 1015}) {
        Writer w{folders, split_at, max_path};
        for (const std::string& name : names) {
          for (const std::string& target : targets) {
            for (SymlinkType type : types) {
              SCOPED_TRACE(
                  std::string(folders.name) + " split_at=" + std::to_string(split_at) +
                  " max_path=" + std::to_string(max_path) + " name=" + std::to_string(name.size()) +
                  " target=" + std::to_string(target.size()) + " type=" + std::to_string(type));
              const std::string path = "dir/sub/" + name;
              // The extra 7 in the stamp's low bits must not change the reported 100000 ms, and
              // inode 1234 must come back on every hard link.
              std::vector<std::string> keys = w.Link(path, target, Stamp(100) + 7, type, 1234);
              // An empty name list means the writer failed; errno is printed to help find the
              // cause.
              ASSERT_FALSE(keys.empty()) << errno;
              std::vector<std::string> backs;
              if (type & is_original) backs = w.Back(path, "/dir/other", Stamp(101));
              Append(keys, backs);
              // No name may exceed max_path, whichever form the writer chose.
              for (const std::string& key : keys) ASSERT_LE(key.size(), max_path) << key;

              const Parsed parsed = Parse(keys, NO, folders);
              ASSERT_EQ(parsed.records.size(), 1u);
              const auto& record = parsed.records[0];
              EXPECT_EQ(record->Uri(), Uri(path));
              EXPECT_EQ(record->GetTimestampMs().count(), 100000u);
              const auto* link = dynamic_cast<const TransportRecordSymlink*>(record.get());
              ASSERT_NE(link, nullptr);
              EXPECT_EQ(link->target(), target);
              if (type == simple_symlink) {
                EXPECT_EQ(record->GetType(), 'S');
              } else {
                const auto* hard = dynamic_cast<const TransportRecordHardLink*>(record.get());
                ASSERT_NE(hard, nullptr);
                // The type character follows from the original and symlink bits of the
                // SymlinkType.
                EXPECT_EQ(record->GetType(), TransportRecordHardLink::translateHardLinkMode(
                                                 type & is_original, type & is_symlink));
                EXPECT_EQ(hard->GetHardInode(), 1234u);
                EXPECT_EQ(hard->GetBackRefs(), (type & is_original)
                                                   ? std::vector<std::string>{"/dir/other"}
                                                   : std::vector<std::string>{});
              }

              // A deletion at 102 seconds is newer than both the state and its back link, so it
              // removes the record.
              Append(keys, w.Deletion(path, Stamp(102)));
              EXPECT_TRUE(Parse(keys, NO, folders).records.empty());
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace AttributeCodec
