// Payloads whose parts are all listed but which do not decode are found;
// payloads with parts missing, and payloads that read, are not.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecLinks.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadNames.h"
#include "ClientFS/AttributeCodecUndecodable.h"

namespace AttributeCodec {
namespace {

const SidefileFolders kLegacy{LEGACY_FOLDER, true};
const std::string kDir = "s3://bk/d/";
const std::string kFolder = kDir + std::string(LEGACY_FOLDER) + "/";
constexpr size_t SPLIT_AT = 250;
constexpr size_t MAX_PATH = 1015;

std::vector<CommonCacheMetadataMap_Attributes> Records(size_t n) {
  std::mt19937_64 random(n);
  std::vector<CommonCacheMetadataMap_Attributes> records(n);
  for (auto& record : records) {
    record.record_hash = std::string(16, '\0');
    for (char& c : record.record_hash) c = static_cast<char>(random());
    record.mask = MODE_BIT | USER_BIT | CTIME_BIT;
    record.attribs.st_mode = 0644;
    record.attribs.st_uid = static_cast<uid_t>(1000 + random() % 3);
    record.attribs.st_ctim = {static_cast<time_t>(1690000000 + random() % 31536000), 0};
    record.timestamp_nsec = 1700000000LL * 1000000000;
  }
  return records;
}

// The names of `payload` (whose own names are `names`) after `change`: made
// anew, so that every part and the payload hash agree with the changed bytes.
std::vector<std::string> Renamed(const std::vector<std::string>& names, const std::string& prefix,
                                 const std::function<void(std::string&)>& change) {
  std::string payload;
  for (const std::string& name : names) {
    payload += ConsolidatedPayloadPartFromFilename(name.substr(prefix.size())).part_content;
  }
  change(payload);
  bool no_room = false;
  return SplitConsolidatedPayload(payload, prefix, no_room,
                                  VersionFor(Base91, FORMAT_VERSION_CONSOLIDATED), MAX_PATH,
                                  SPLIT_AT);
}

std::vector<std::string> DirectoryNames(size_t n) {
  auto table = ConsolidationFromAttributes(Records(n));
  table->TruncateHashesFixedBytes(4);
  table->timestamp_sec = 1700000100;
  std::vector<std::string> names;
  EXPECT_TRUE(AppendConsolidationFiles(kFolder + "M/", table, names, SPLIT_AT, MAX_PATH, Base91));
  return names;
}

std::vector<std::string> PartialNames(size_t n) {
  return StatsToPartialConsolidationFilenames(Records(n), kFolder, SPLIT_AT, MAX_PATH, false,
                                              Base91);
}

std::vector<std::string> AclNames(const std::string& payload) {
  std::vector<std::string> names =
      ACLToFilenames(payload, (kFolder + "A/").size(), "\x01\x02\x03\x04", SPLIT_AT, MAX_PATH,
                     Base91);
  for (std::string& name : names) name.insert(0, kFolder + "A/");
  return names;
}

// A link whose target needs several parts.
std::vector<std::string> SplitLinkNames() {
  std::vector<std::string> keys = SymlinkToStrings("d/l", std::string(3000, 't').c_str(), {},
                                                   SPLIT_AT, MAX_PATH, false, simple_symlink, 0,
                                                   kLegacy, uint64_t{1700000000} << 8);
  for (std::string& key : keys) key.insert(0, "s3://bk/");
  return keys;
}

void CutShort(std::string& payload) {
  payload.resize(payload.size() - 10);
}

struct Case {
  const char* what;
  std::vector<std::string> names;
  bool reported;  // the payload's parts; a split link's stub is none of them
};

bool IsStub(const std::string& name) {
  return name.ends_with(".S");
}

TEST(UndecodablePayloadParts, FindsWholePayloadsThatDoNotDecode) {
  const std::vector<std::string> directory = DirectoryNames(3000);
  const std::vector<std::string> partial = PartialNames(3000);
  const std::vector<std::string> link = SplitLinkNames();
  ASSERT_GT(directory.size(), 2u);
  ASSERT_GT(link.size(), 2u);
  ASSERT_TRUE(IsStub(link.front()));
  const auto without_last = [](std::vector<std::string> names) {
    names.pop_back();
    return names;
  };
  std::vector<std::string> bad_link = link;
  bad_link.back() += "\x80";  // no alphabet has it: the chunk text does not decode
  const Case cases[] = {
      {"a directory consolidation", directory, false},
      {"a directory consolidation cut short", Renamed(directory, kFolder + "M/", CutShort), true},
      {"a cut directory consolidation without its last part",
       without_last(Renamed(directory, kFolder + "M/", CutShort)), false},
      {"a partial consolidation", partial, false},
      {"a partial consolidation cut short", Renamed(partial, kFolder + "P/", CutShort), true},
      {"an ACL payload", AclNames(std::string("\x03\x00\x00\x00rwx", 7)), false},
      {"an ACL payload too short for its length", AclNames("ab"), true},
      {"a split link", link, false},
      {"a split link whose last part does not decode", bad_link, true},
      {"a split link without its first part",
       std::vector<std::string>(bad_link.begin() + 2, bad_link.end()), false},
  };
  for (const Case& c : cases) {
    CloudList::TransportRecordList records;
    std::set<std::string> parts;
    for (const std::string& name : c.names) {
      const std::optional<CloudUri> uri = CloudUri::Parse(name);
      ASSERT_TRUE(uri) << name;
      records.push_back(CloudList::MakeTransport('F', *uri, "", "", 0, TimestampMs(1700000000000)));
      if (c.reported && !IsStub(name)) parts.insert(name);
    }
    // A single-attribute name among them is never looked at.
    records.push_back(CloudList::MakeTransport('F', CloudUri::Parse(kFolder + "h4sh/01x").value(),
                                               "", "", 0, TimestampMs(1700000000000)));
    std::set<std::string> found;
    for (const CloudUri& uri : UndecodablePayloadParts(records, kLegacy)) found.insert(uri.str());
    EXPECT_EQ(found, parts) << c.what;

    // Picked by a caller's own walk, the records read the same.
    CloudList::TransportRecordList picked;
    for (const CloudList::TransportRecordPtr& record : records) {
      if (LookedAtForDecoding(kLegacy.FirstReserved(record->Uri().Rest()))) picked.push_back(record);
    }
    EXPECT_EQ(picked.size(), records.size() - 1) << c.what;
    std::set<std::string> found_among;
    for (const CloudUri& uri : UndecodableAmong(picked, kLegacy)) found_among.insert(uri.str());
    EXPECT_EQ(found_among, parts) << c.what;
  }
}

}  // namespace
}  // namespace AttributeCodec
