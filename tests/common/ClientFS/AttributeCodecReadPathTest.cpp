/*
 * Tests of ParseRecords, which folds sidefiles into one attribute record per listed object under
 * d/: single-attribute files (deletions among them), partial consolidation tables and the
 * directory consolidation. Make turns optional Fields into Attributes with a matching mask,
 * WriteFolder writes a Scenario's records with FolderWriter, and Read parses them against the
 * fixed listing LISTED. Each result is then checked against an Expect. The table of scenarios runs
 * under both the .qb and the legacy folder layout; further tests cover a randomized reference
 * fold, ties between single records, empty input, ACL texts and links, and the parse trace.
 */
#include "ClientFS/AttributeCodecReadPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecHashRecovery.h"
#include "ClientFS/AttributeCodecLinks.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "SidefileTestSupport.h"

namespace AttributeCodec {
namespace {

using sidefile_test::BucketKeyParser;
using sidefile_test::FixedClock;
using sidefile_test::FolderWriter;
using sidefile_test::Listed;
using sidefile_test::Uri;
using Attributes = CommonCacheMetadataMap_Attributes;
using AttributeMap = CommonCacheMetadataMap::AttributeMap;

// Marks an absent mode, uid or gid: Make stores it in unset fields, and Expect defaults to it, so
// the tests expect the reader to report it wherever the field's bit is clear.
constexpr uint32_t NOT_GIVEN = 0xFFFFFFFF;
// Nanoseconds per second, turning whole-second stamps into timestamp_nsec; stamp 40 becomes
// 40000000000.
constexpr int64_t NS = 1000000000;
const BucketKeyParser parser;
const std::string BUCKET = "s3://bk/";

// The entries of the directory d/ as the listing shows them.
CloudList::TransportRecordList Entries(const std::vector<std::string>& names) {
  // The directory d/ leads the list, and every entry gets the same listing time; a name ending in
  // '/' is listed as a directory ('D'), so "sub/" is a 'D' and "f" an 'F'.
  CloudList::TransportRecordList records = {Listed(BUCKET + "d/", 1000 * 1000, 'D')};
  for (const std::string& name : names) {
    records.push_back(Listed(BUCKET + "d/" + name, 1000 * 1000, name.ends_with('/') ? 'D' : 'F'));
  }
  return records;
}
// The listing that every read uses; a consolidation row for a name not in it, such as gone1, is
// expected under the 16-zero-byte key.
const CloudList::TransportRecordList LISTED = Entries({"f", "g", "sub/"});

// Result-map key of an entry: the record hash of its full URI under d/, in string form.
std::string HashKey(const std::string& entry) {
  return RecordHash(parser, Uri(BUCKET + "d/" + entry)).to_string();
}

// The fields a writer is given; absent ones are not written.
struct Fields {
  // Each set optional becomes one mask bit in Make; an empty acl sets no FILE_ACL_BIT.
  std::optional<mode_t> mode;
  std::optional<uint32_t> uid, gid;
  std::optional<time_t> ctime, mtime;  // whole seconds
  std::optional<uint16_t> location;
  std::string acl;
  time_t stamp = 0;  // the writer's own time: part 0 of a single, a partial's entry time
};

// Every field but the default ACL: 38 bytes, two parts in a short key.
const Fields EVERY_FIELD = {.mode = 0640,
                            .uid = 4,
                            .gid = 5,
                            .ctime = 40,
                            .mtime = 41,
                            .location = 6,
                            .acl = "AC01",
                            .stamp = 40};

Attributes Make(const std::string& entry, const Fields& f) {
  Attributes attr;
  attr.record_hash = HashKey(entry);
  attr.attribs.st_mode = f.mode.value_or(NOT_GIVEN);
  attr.attribs.st_uid = f.uid.value_or(NOT_GIVEN);
  attr.attribs.st_gid = f.gid.value_or(NOT_GIVEN);
  // Times carry whole seconds only, so the nanosecond part is zero.
  attr.attribs.st_ctim = {f.ctime.value_or(0), 0};
  attr.attribs.st_mtim = {f.mtime.value_or(0), 0};
  attr.location_id = f.location.value_or(0);
  attr.acl_hash = f.acl;
  attr.mask = (f.mode ? MODE_BIT : 0) | (f.uid ? USER_BIT : 0) | (f.gid ? GROUP_BIT : 0) |
              (f.ctime ? CTIME_BIT : 0) | (f.mtime ? MTIME_BIT : 0) |
              (f.location ? LOCATION_BIT : 0) | (f.acl.empty() ? 0 : FILE_ACL_BIT);
  // The stamp becomes the payload time; Expect.timestamp_sec is compared against this after the
  // reader's own adjustments.
  attr.timestamp_nsec = f.stamp * NS;
  return attr;
}

// Chooses the writer in WriteFolder: SINGLE and DELETION go through AddSingle with the deletion
// flag, PARTIAL becomes a one-row partial table, and CONSOLIDATED rows are gathered into a single
// directory consolidation.
enum Kind { SINGLE, DELETION, PARTIAL, CONSOLIDATED };
struct Write {
  Kind kind;
  std::string entry;
  Fields fields;
  // Listing time of the written sidefile in seconds; WriteFolder turns 200 into 200999
  // milliseconds.
  time_t listed_sec = 1000;
};

// The positional initializers in SCENARIOS follow the field order: entry, mask, mode, uid, gid,
// ctime, mtime, location, timestamp_sec, first_uri.
struct Expect {
  std::string entry;  // empty: the key of 16 zero bytes
  uint8_t mask;
  mode_t mode = NOT_GIVEN;
  uint32_t uid = NOT_GIVEN, gid = NOT_GIVEN;
  time_t ctime = 0, mtime = 0;
  uint16_t location = 0;
  time_t timestamp_sec = 0;
  // The expectations set it only where the last record folded in is a single-attribute file.
  bool first_uri = false;
};

struct Scenario {
  std::string name;
  std::vector<Write> writes;
  std::vector<Expect> expected;
  // Written into the consolidation table as its time; rows it supplies carry it as their
  // timestamp, such as 1800 in the first scenario.
  time_t consolidation_sec = 1800;
  // Listed when the consolidation was written, gone since.
  std::vector<std::string> gone = {};
};

// Writes the scenario's sidefiles with the real writers, in write order,
// the directory consolidation last.
CloudList::TransportRecordList WriteFolder(const Scenario& scenario,
                                           const SidefileFolders& folders) {
  FolderWriter folder;
  folder.folders = folders;
  // With this limit EVERY_FIELD's record is written as two parts, so the reader must join them.
  folder.max_len = 100;  // long records take two parts
  std::vector<Attributes> consolidated;
  // Each single write gets its own salt, so two single payloads of one entry get distinct keys
  // even with equal content.
  int64_t salt = 1;
  for (const Write& write : scenario.writes) {
    const Attributes attr = Make(write.entry, write.fields);
    // The 999 places the listing time at the end of its second, e.g. 1000 seconds becomes 1000999
    // ms.
    const uint64_t listed_ms = write.listed_sec * 1000 + 999;
    switch (write.kind) {
      case SINGLE:
      case DELETION:
        folder.AddSingle(attr, listed_ms, write.kind == DELETION, salt++);
        break;
      case PARTIAL:
        folder.AddPartial({attr}, listed_ms);
        break;
      case CONSOLIDATED:
        consolidated.push_back(attr);
        break;
    }
  }
  // All CONSOLIDATED writes end up in one table, and that table is written only when there is at
  // least one row.
  if (!consolidated.empty()) {
    auto table = ConsolidationFromAttributes(consolidated);
    table->timestamp_sec = scenario.consolidation_sec;
    // The table is truncated against the listing as it was when written, which still had the gone
    // names; the read uses LISTED without them, so their rows no longer match an entry.
    CloudList::TransportRecordList then = LISTED;
    for (const std::string& name : scenario.gone) then.push_back(Listed(BUCKET + "d/" + name));
    EXPECT_EQ(table->TruncateHashes(parser, then), ConsolidatedAttributes::HASHES_CHANGED);
    // The consolidation object is listed 60 seconds after its table time, in milliseconds: 1800
    // becomes 1860000.
    folder.AddConsolidation(table, (scenario.consolidation_sec + 60) * 1000);
  }
  return folder.records;
}

// Reads against LISTED with the "d/" prefix; the ACL and link outputs go into locals and are
// dropped, since the scenarios check attributes only.
AttributeMap Read(const CloudList::TransportRecordList& stat_records,
                  const SidefileFolders& folders, ParseTraceMap* trace = nullptr,
                  TraceErrors* errors = nullptr) {
  std::map<std::string, std::string> acls;
  CloudList::TransportRecordList links;
  return ParseRecords(parser, stat_records, LISTED, acls, links, "d/", trace, errors, folders);
}

// Compares every field a scenario states; each record must be LOADED, and an empty entry means the
// 16-zero-byte key.
void ExpectRecord(const Attributes& got, const Expect& want, const std::string& context) {
  SCOPED_TRACE(context + " entry '" + want.entry + "'");
  EXPECT_EQ(got.mask, want.mask);
  EXPECT_EQ(got.attribs.st_mode, want.mode);
  EXPECT_EQ(got.attribs.st_uid, want.uid);
  EXPECT_EQ(got.attribs.st_gid, want.gid);
  EXPECT_EQ(got.attribs.st_ctim.tv_sec, want.ctime);
  EXPECT_EQ(got.attribs.st_mtim.tv_sec, want.mtime);
  EXPECT_EQ(got.location_id, want.location);
  EXPECT_EQ(got.timestamp_nsec, want.timestamp_sec * NS);
  EXPECT_EQ(got.first_uri.has_value(), want.first_uri);
  EXPECT_EQ(got.persisted, Attributes::LOADED);
  EXPECT_EQ(got.record_hash, want.entry.empty() ? std::string(16, '\0') : HashKey(want.entry));
}

// Each scenario lists its writes and the wanted records. In the first, f's single record has mode
// 0644, uid 5 and ctime 10; the consolidation row for f is newer at ctime 20 and has uid 7, so uid
// and ctime come from it while mode 0644 stays, and the timestamp is the table's 1800. In the
// sixth, the single's stamp 300 is lowered to its listing second 100, so the partial at 200 is
// newer and gives uid 2. In the last, the rows of gone1 and gone2 merge under the zero key,
// gone2's later ctime 6 winning.
const Scenario SCENARIOS[] = {
    {"a newer consolidation row overrides only the fields it has",
     {{SINGLE, "f", {.mode = 0644, .uid = 5, .ctime = 10, .stamp = 100}, 200},
      {CONSOLIDATED, "f", {.uid = 7, .ctime = 20}},
      {CONSOLIDATED, "sub/", {.mode = 0755}}},
     {{"f", MODE_BIT | USER_BIT | CTIME_BIT, 0644, 7, NOT_GIVEN, 20, 0, 0, 1800, false},
      {"sub/", MODE_BIT, 0755, NOT_GIVEN, NOT_GIVEN, 0, 0, 0, 1800, false}}},
    {"the newest record is a deletion, ordered by its payload time",
     {{SINGLE, "f", {.uid = 5, .ctime = 10, .stamp = 100}, 200},
      {DELETION, "f", {.stamp = 150}, 200}},
     {{"f", 0}}},
    {"a deletion between two records drops the older fields",
     {{SINGLE, "f", {.mode = 0600, .uid = 1, .gid = 2, .ctime = 10, .stamp = 10}},
      {DELETION, "f", {.stamp = 20}},
      {SINGLE, "f", {.uid = 3, .ctime = 30, .stamp = 31}}},
     {{"f", USER_BIT | CTIME_BIT, NOT_GIVEN, 3, NOT_GIVEN, 30, 0, 0, 31, true}}},
    {"a partial row at the time of a single record loses",
     {{SINGLE, "f", {.uid = 1, .ctime = 10, .stamp = 10}},
      {PARTIAL, "f", {.uid = 2, .ctime = 10, .stamp = 10}}},
     {{"f", USER_BIT | CTIME_BIT, NOT_GIVEN, 1, NOT_GIVEN, 10, 0, 0, 10, true}}},
    {"records without a change time are ordered by their own time",
     {{SINGLE, "f", {.uid = 1, .stamp = 100}, 500},
      {PARTIAL, "f", {.uid = 2, .stamp = 150}},
      {SINGLE, "g", {.uid = 1, .stamp = 100}, 500},
      {PARTIAL, "g", {.uid = 2, .stamp = 50}}},
     {{"f", USER_BIT, NOT_GIVEN, 2, NOT_GIVEN, 0, 0, 0, 150, false},
      {"g", USER_BIT, NOT_GIVEN, 1, NOT_GIVEN, 0, 0, 0, 100, true}}},
    {"a single record's time is lowered to its listing second",
     {{SINGLE, "f", {.uid = 1, .stamp = 300}, 100}, {PARTIAL, "f", {.uid = 2, .stamp = 200}}},
     {{"f", USER_BIT, NOT_GIVEN, 2, NOT_GIVEN, 0, 0, 0, 200, false}}},
    {"all fields, split over two parts, and a later group change",
     {{SINGLE, "f", EVERY_FIELD}, {PARTIAL, "f", {.gid = 9, .ctime = 50, .stamp = 50}}},
     {{"f", 0xFF & ~DEFAULT_ACL_BIT, 0640, 4, 9, 50, 41, 6, 50, false}}},
    {"the location id is taken over with its bit",
     {{CONSOLIDATED, "f", {.ctime = 5, .location = 9}},
      {SINGLE, "f", {.ctime = 10, .location = 3, .stamp = 10}},
      {CONSOLIDATED, "g", {.location = 9}}},
     {{"f", LOCATION_BIT | CTIME_BIT, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, 10, 0, 3, 10, true},
      {"g", LOCATION_BIT, NOT_GIVEN, NOT_GIVEN, NOT_GIVEN, 0, 0, 9, 1800, false}}},
    {"a far-future change time orders after the present",
     {{CONSOLIDATED, "f", {.uid = 9, .ctime = 15000000000}},
      {SINGLE, "f", {.uid = 1, .ctime = 10, .stamp = 10}}},
     {{"f", USER_BIT | CTIME_BIT, NOT_GIVEN, 9, NOT_GIVEN, 15000000000, 0, 0, 1800, false}}},
    {"consolidation rows of entries no longer listed fold under the zero key",
     {{CONSOLIDATED, "f", {.uid = 1}},
      {CONSOLIDATED, "gone1", {.uid = 2, .ctime = 5}},
      {CONSOLIDATED, "gone2", {.mode = 0700, .ctime = 6}}},
     {{"f", USER_BIT, NOT_GIVEN, 1, NOT_GIVEN, 0, 0, 0, 1800, false},
      {"", USER_BIT | MODE_BIT | CTIME_BIT, 0700, 2, NOT_GIVEN, 6, 0, 0, 1800, false}},
     1800,
     {"gone1", "gone2"}},
};

TEST(ParseRecords, FoldsEverySourceAsSpecified) {
  // Every test that writes sidefiles fixes the clock, so the written times do not depend on when
  // the test runs.
  FixedClock clock(1700000000);
  // The same scenarios run under the .qb layout and the legacy layout; the context names which one
  // failed.
  for (const SidefileFolders& folders : {SidefileFolders{QB_FOLDER, true}, LegacyFolders}) {
    for (const Scenario& scenario : SCENARIOS) {
      const std::string context = scenario.name + (folders.IsQb() ? " (.qb)" : " (legacy)");
      const AttributeMap result = Read(WriteFolder(scenario, folders), folders);
      // Checking the size first catches extra or missing keys before the per-record checks.
      ASSERT_EQ(result.size(), scenario.expected.size()) << context;
      for (const Expect& want : scenario.expected) {
        const std::string key = want.entry.empty() ? std::string(16, '\0') : HashKey(want.entry);
        ASSERT_TRUE(result.count(key)) << context << ": no record for '" << want.entry << "'";
        ExpectRecord(result.at(key), want, context);
      }
    }
  }
}

// Thousands of objects, each with records from single-attribute files,
// several partial consolidations and the directory consolidation, at change
// times that often tie across sources: every result is what a plain fold of
// the object's records gives, oldest first and, at equal times, single
// records before partial rows before consolidation rows. The listing comes
// in write order and sorted by key. The objects are written in the order of
// their names or of their record hashes, so that each source's rows come
// scattered or mostly in order, as tables and sorted listings give them.
void ExpectReferenceFold(bool written_in_hash_order) {
  constexpr size_t ENTRIES = 3000;
  constexpr size_t PARTIALS = 12;
  constexpr time_t SINGLE_SEC = 100, PARTIAL_SEC = 200, CONSOLIDATION_SEC = 1800;
  // A fixed seed makes every run write the same records.
  std::mt19937 random(9);
  std::vector<std::string> names;
  for (size_t i = 0; i < ENTRIES; ++i) names.push_back("e" + std::to_string(i));
  const CloudList::TransportRecordList listed = Entries(names);

  // What was written for one object, kept to compute the expected fold independently of the
  // reader.
  struct Record {
    time_t ctime;
    int source;  // 0 single, 1 partial, 2 consolidation: the order at equal times
    uint32_t uid;
    std::optional<mode_t> mode;
  };
  std::map<std::string, std::vector<Record>> written;
  FolderWriter folder;
  std::vector<std::vector<Attributes>> partials(PARTIALS);
  std::vector<Attributes> consolidated;
  std::vector<std::string> write_order = names;
  // Writing objects in hash order makes each source's rows come mostly in key order, instead of
  // scattered as in name order.
  if (written_in_hash_order) {
    std::sort(write_order.begin(), write_order.end(),
              [](const auto& a, const auto& b) { return HashKey(a) < HashKey(b); });
  }
  uint32_t uid = 0;
  for (const std::string& name : write_order) {
    // Change times of one source differ within an object, so that only the
    // order of the sources decides ties.
    for (int source = 0; source < 3; ++source) {
      // Shuffled per source, and only the first count are used, so change times within one source
      // never repeat for an object.
      std::vector<time_t> times = {10, 20, 30, 40};
      std::shuffle(times.begin(), times.end(), random);
      // Each partial row of an object lands in a different one of the 12 tables, in shuffled
      // order.
      std::vector<size_t> partial_order(PARTIALS);
      std::iota(partial_order.begin(), partial_order.end(), size_t{0});
      std::shuffle(partial_order.begin(), partial_order.end(), random);
      // An object gets 0 to 2 single and partial records and 0 or 1 consolidation row; an object
      // with none appears in neither written nor the result.
      const size_t count = random() % (source == 2 ? 2 : 3);
      for (size_t k = 0; k < count; ++k) {
        // Uids rise with every record, so the uid of a result names the record that won; a mode is
        // given about half the time.
        const Record record{times[k], source, ++uid,
                            random() % 2 ? std::optional<mode_t>(0600 + uid % 64) : std::nullopt};
        written[name].push_back(record);
        const Attributes attr = Make(name, {.mode = record.mode,
                                            .uid = record.uid,
                                            .ctime = record.ctime,
                                            .stamp = source == 0 ? SINGLE_SEC : PARTIAL_SEC});
        // Singles use the listing time 1000999 ms and the record's unique uid as salt.
        if (source == 0) folder.AddSingle(attr, 1000 * 1000 + 999, false, int64_t(uid));
        if (source == 1) partials[partial_order[k]].push_back(attr);
        if (source == 2) consolidated.push_back(attr);
      }
    }
  }
  // All 12 partial tables are written, including any that stayed empty.
  for (const std::vector<Attributes>& partial : partials) folder.AddPartial(partial, 1000 * 1000);
  auto table = ConsolidationFromAttributes(consolidated);
  table->timestamp_sec = CONSOLIDATION_SEC;
  // Every name is in listed, so no row should fall under the zero key; the size check below relies
  // on that.
  ASSERT_EQ(table->TruncateHashes(parser, listed), ConsolidatedAttributes::HASHES_CHANGED);
  folder.AddConsolidation(table, (CONSOLIDATION_SEC + 60) * 1000);

  // The same records sorted by URI, so the fold must not depend on the listing order.
  FolderWriter sorted = folder;
  std::sort(sorted.records.begin(), sorted.records.end(),
            [](const auto& a, const auto& b) { return a->Uri().str() < b->Uri().str(); });
  for (const FolderWriter* listing : {&folder, &sorted}) {
    std::map<std::string, std::string> acls;
    CloudList::TransportRecordList links;
    const AttributeMap result = ParseRecords(parser, listing->records, listed, acls, links, "d/",
                                             nullptr, nullptr, listing->folders);
    ASSERT_EQ(result.size(), written.size());
    // The binding copies each vector, so sorting it leaves written unchanged for the second
    // listing.
    for (auto [name, records] : written) {
      // Oldest change time first; at equal times a lower source sorts first, since single records
      // precede partial rows and partial rows precede consolidation rows.
      std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.ctime != b.ctime ? a.ctime < b.ctime : a.source < b.source;
      });
      Expect want{.entry = name, .mask = USER_BIT | CTIME_BIT};
      for (size_t k = 0; k < records.size(); ++k) {
        const Record& record = records[k];
        // At a tie the first record in this order is kept; a single and a partial both at ctime 20
        // give the single's uid.
        if (k > 0 && record.ctime == records[k - 1].ctime) continue;  // the first one stays
        // A record without a mode leaves the earlier mode and its bit in place, while uid and
        // ctime are replaced by every applied record.
        if (record.mode) {
          want.mask |= MODE_BIT;
          want.mode = *record.mode;
        }
        want.uid = record.uid;
        want.ctime = record.ctime;
        // The timestamp and first_uri follow the last applied record's source: 100 for singles,
        // 200 for partials, 1800 for the consolidation.
        want.timestamp_sec = record.source == 0   ? SINGLE_SEC
                             : record.source == 1 ? PARTIAL_SEC
                                                  : CONSOLIDATION_SEC;
        want.first_uri = record.source == 0;
      }
      const auto found = result.find(HashKey(name));
      ASSERT_NE(found, result.end()) << name;
      ExpectRecord(found->second, want,
                   std::string(listing == &folder ? "write order" : "key order") +
                       (written_in_hash_order ? ", objects in hash order" : ""));
    }
  }
}

TEST(ParseRecords, ThousandsOfObjectsFoldLikeAPlainReferenceFold) {
  FixedClock clock(1700000000);
  ExpectReferenceFold(false);
  ExpectReferenceFold(true);
}

// At one ordering time the single-attribute payload whose key sorts first
// wins; the key ends in the salted payload hash.
TEST(ParseRecords, EqualTimesAmongSingleRecordsKeepTheFirstKey) {
  FolderWriter folder;
  const Attributes one = Make("f", {.uid = 1, .ctime = 10, .stamp = 10});
  const Attributes two = Make("f", {.uid = 2, .ctime = 10, .stamp = 10});
  // Both payloads have equal content apart from uid and the same times, so only their keys can
  // decide; the salts 111 and 222 make those keys differ.
  folder.AddSingle(one, 1000000, false, 111);
  folder.AddSingle(two, 1000000, false, 222);
  // The payload hash is parsed from the last path component of the k-th written record's name.
  const auto payload_hash = [&folder](size_t k) {
    const std::string name = folder.records[k]->Uri().str();
    return PayloadPartFromFilename(name.substr(name.rfind('/') + 1)).payload_hash;
  };
  // The uid of the payload whose hash compares lower is the expected winner.
  const uint32_t winner = payload_hash(0) < payload_hash(1) ? 1 : 2;
  const AttributeMap result = Read(folder.records, folder.folders);
  EXPECT_EQ(result.at(HashKey("f")).attribs.st_uid, winner);
}

TEST(ParseRecords, AnEmptyFolderGivesNothingAndEmptiesTheLinks) {
  // An entry already in the map must survive, since the reader only adds ACL texts.
  std::map<std::string, std::string> acls = {{"KEPT", "text"}};
  CloudList::TransportRecordList links = {Listed(BUCKET + "d/old-link")};
  const AttributeMap result = ParseRecords(parser, {}, LISTED, acls, links, "d/", nullptr, nullptr,
                                           SidefileFolders{QB_FOLDER, true});
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(acls.size(), 1u);
  // The links output is emptied even when there is nothing to read.
  EXPECT_TRUE(links.empty());
}

TEST(ParseRecords, ReadsAclTextsAndLinksBesideTheAttributes) {
  FixedClock clock(1700000000);
  FolderWriter folder;
  folder.AddAcl("user::rw-", "AC01", 1000000);
  folder.AddSingle(Make("f", {.uid = 1, .acl = "AC01"}), 1000000);
  // A length field beyond the text: everything after it is the text.
  const std::string prefix = folder.Folder() + "A/";
  // The first raw payload is a four-byte length field followed by "short"; the second, two bytes,
  // is too short to hold a length field.
  for (const std::string& raw : {std::string("\x50\0\0\0short", 9), std::string("ab", 2)}) {
    // The nine-byte payload is stored as AC02 and the two-byte one as AC03.
    const std::string hash = raw.size() > 4 ? "AC02" : "AC03";
    for (const std::string& part :
         ACLToFilenames(raw, prefix.size(), hash, 250, 1015, folder.alphabet())) {
      folder.List(prefix + part, 1000000);
    }
  }
  // Writes a symlink sidefile for d/link, which the reader must report in links.
  for (const std::string& name :
       SymlinkToStrings("d/link", "target", Attributes(), 250, 1015, false, simple_symlink, 0,
                        folder.folders, 1700000000ull << 8)) {
    folder.List(name, 1000000);
  }

  std::map<std::string, std::string> acls = {{"KEPT", "text"}};
  CloudList::TransportRecordList links;
  const AttributeMap result = ParseRecords(parser, folder.records, LISTED, acls, links, "d/",
                                           nullptr, nullptr, folder.folders);
  // AC03 is absent and KEPT remains, next to the ACL written by AddAcl.
  const std::map<std::string, std::string> expected = {
      {"KEPT", "text"}, {"AC01", "user::rw-"}, {"AC02", "short"}};
  EXPECT_EQ(acls, expected) << "a payload too short for its length field is dropped";
  // Only f has attributes; neither the ACL payloads nor the link add an entry to the result.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result.at(HashKey("f")).acl_hash, "AC01");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]->Uri().str(), BUCKET + "d/link");
}

TEST(ParseRecords, TracesEveryInputAndNamesListedObjects) {
  FixedClock clock(1700000000);
  FolderWriter folder;
  folder.max_len = 100;
  folder.AddSingle(Make("f", EVERY_FIELD), 1000000);
  // Under max_len 100, EVERY_FIELD's record splits into two parts, which the trace must list as
  // the sources of one entry.
  const size_t split_parts = folder.records.size();
  ASSERT_EQ(split_parts, 2u);
  folder.AddSingle(Make("g", {.uid = 1, .stamp = 40}), 1000000);
  folder.AddPartial({Make("f", {.gid = 9, .stamp = 50})}, 1000000);
  // "gone" is in the truncation listing but not in LISTED, so its row is traced under the zero
  // hash.
  auto table = ConsolidationFromAttributes({Make("f", {.uid = 3}), Make("gone", {.uid = 2})});
  table->timestamp_sec = 1800;
  table->TruncateHashes(parser, Entries({"f", "g", "sub/", "gone"}));
  folder.AddConsolidation(table, 2000000);
  // A single payload missing its first part.
  const std::vector<std::string> broken = folder.SingleKeys(Make("sub/", EVERY_FIELD));
  ASSERT_EQ(broken.size(), 2u);
  folder.List(broken[1], 1000000);

  ParseTraceMap trace;
  TraceErrors errors;
  Read(folder.records, folder.folders, &trace, &errors);

  ASSERT_EQ(trace.size(), 3u);  // f, g and the zero hash; sub/'s payload does not join
  const ParseTraceObject& f = trace.at(Hash128(HashKey("f")));
  EXPECT_EQ(f.uri, "d/f");
  // f's inputs: the joined two-part single, then the partial row, then the consolidation row.
  ASSERT_EQ(f.entries.size(), 3u);
  EXPECT_EQ(f.entries[0].source_type, ParseTraceEntry::SINGLE_PART);
  EXPECT_EQ(f.entries[0].sources.size(), split_parts);
  EXPECT_EQ(f.entries[0].attr.attribs.st_uid, 4u);
  EXPECT_EQ(f.entries[1].source_type, ParseTraceEntry::PARTIAL);
  EXPECT_EQ(f.entries[2].source_type, ParseTraceEntry::CONSOLIDATED);
  ASSERT_EQ(f.entries[2].sources.size(), 1u);
  // The consolidation row's single source is an object under d/.qb/M/.
  EXPECT_EQ(f.entries[2].sources[0].str().find(BUCKET + "d/.qb/M/"), 0u);
  EXPECT_EQ(trace.at(Hash128(HashKey("g"))).entries[0].source_type, ParseTraceEntry::SINGLE);
  // The zero hash has no listed object, so its trace uri reads "UNMAPPED".
  EXPECT_EQ(trace.at(Hash128()).uri, "UNMAPPED");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            std::make_pair(BUCKET + broken[1], std::string("Failed to join payload parts")));

  // The trace text begins with the object's uri, then its inputs, the first being the split
  // single.
  std::ostringstream text;
  f.trace(text);
  EXPECT_EQ(text.str().find("  - uri: \"d/f\"\n    inputs:\n     - source_type: \"SINGLE_PART\"\n"),
            0u);
}

}  // namespace
}  // namespace AttributeCodec
