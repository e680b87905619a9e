#pragma once

// A directory whose sidefiles the real writers name, with its entries, read
// through the read path and consolidated by the merge, whose plan is carried
// out on the listing as a caller would: the new parts listed, the deletion
// sets removed.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecHashRecovery.h"
#include "ClientFS/AttributeCodecMerge.h"
#include "ClientFS/AttributeCodecReadPath.h"
#include "SidefileTestSupport.h"

namespace merge_test {

using Attributes = CommonCacheMetadataMap_Attributes;
using AttributeCodec::CTIME_BIT;
using AttributeCodec::DEFAULT_ACL_BIT;
using AttributeCodec::FILE_ACL_BIT;
using AttributeCodec::GROUP_BIT;
using AttributeCodec::LOCATION_BIT;
using AttributeCodec::MODE_BIT;
using AttributeCodec::MTIME_BIT;
using AttributeCodec::USER_BIT;

inline constexpr uint32_t NOT_GIVEN = 0xFFFFFFFF;
inline constexpr int64_t NS = 1000000000;
inline constexpr uint64_t PERIOD = 3600;
inline constexpr uint64_t GRACE = 300;
inline const std::string BUCKET = "s3://bk/";
inline const std::string DIR = "d/";

inline const IParseUri& Parser() {
  static const sidefile_test::BucketKeyParser parser;
  return parser;
}

inline std::string HashOf(const std::string& entry) {
  return AttributeCodec::RecordHash(Parser(), sidefile_test::Uri(BUCKET + DIR + entry)).to_string();
}

// The bound (and time stamp) a merge at `now` uses.
inline int64_t BoundAt(time_t now) {
  return now - now % time_t(PERIOD) - time_t(GRACE);
}

struct Reading {
  CommonCacheMetadataMap::AttributeMap attributes;
  std::map<std::string, std::string> acls;

  const Attributes* Of(const std::string& entry) const {
    const auto found = attributes.find(HashOf(entry));
    return found == attributes.end() ? nullptr : &found->second;
  }
};

// What a client reads of one object: present or not, the mask, every field
// the mask marks, and the text of every ACL it names that was readable.
inline testing::AssertionResult SameReading(const std::string& entry, const Reading& before,
                                            const Reading& after) {
  const Attributes* x = before.Of(entry);
  const Attributes* y = after.Of(entry);
  if ((x == nullptr) != (y == nullptr)) {
    return testing::AssertionFailure() << entry << " appears or disappears";
  }
  if (x == nullptr) return testing::AssertionSuccess();
  const auto fail = [&](const char* what) {
    return testing::AssertionFailure() << entry << ": " << what << " differs (mask " << int(x->mask)
                                       << " vs " << int(y->mask) << ")";
  };
  const uint8_t m = x->mask;
  const auto same_time = [](const timespec& p, const timespec& q) {
    return p.tv_sec == q.tv_sec && p.tv_nsec == q.tv_nsec;
  };
  if (m != y->mask) return fail("mask");
  if ((m & MODE_BIT) && x->attribs.st_mode != y->attribs.st_mode) return fail("mode");
  if ((m & USER_BIT) && x->attribs.st_uid != y->attribs.st_uid) return fail("uid");
  if ((m & GROUP_BIT) && x->attribs.st_gid != y->attribs.st_gid) return fail("gid");
  if ((m & MTIME_BIT) && !same_time(x->attribs.st_mtim, y->attribs.st_mtim)) return fail("mtime");
  if ((m & CTIME_BIT) && !same_time(x->attribs.st_ctim, y->attribs.st_ctim)) return fail("ctime");
  if ((m & LOCATION_BIT) && x->location_id != y->location_id) return fail("location");
  for (const auto& [bit, hash_of] : {std::pair{FILE_ACL_BIT, &Attributes::acl_hash},
                                     std::pair{DEFAULT_ACL_BIT, &Attributes::default_acl_hash}}) {
    if (!(m & bit)) continue;
    if (x->*hash_of != y->*hash_of) return fail("ACL hash");
    const auto text_before = before.acls.find(x->*hash_of);
    const auto text_after = after.acls.find(y->*hash_of);
    if (text_before != before.acls.end() &&
        (text_after == after.acls.end() || text_after->second != text_before->second)) {
      return testing::AssertionFailure() << entry << ": ACL text lost";
    }
  }
  return testing::AssertionSuccess();
}

inline bool AllIn(const std::vector<CloudUri>& files, const std::set<CloudUri>& set) {
  return std::all_of(files.begin(), files.end(),
                     [&](const CloudUri& f) { return set.contains(f); });
}
inline bool NoneIn(const std::vector<CloudUri>& files, const std::set<CloudUri>& set) {
  return std::none_of(files.begin(), files.end(),
                      [&](const CloudUri& f) { return set.contains(f); });
}

struct MergeResult {
  uint64_t result = 0;
  std::set<CloudUri> to_delete, if_successful;
  std::vector<std::string> to_create;
  std::string hashes_to_write;
};

class Directory {
 public:
  explicit Directory(time_t listed_sec = 1700000000) : listed_sec_(listed_sec) {
    entries.push_back(sidefile_test::Listed(BUCKET + DIR, uint64_t(listed_sec) * 1000, 'D'));
  }

  // A listed entry; a name ending in '/' is a subdirectory.
  void Entry(const std::string& name, std::optional<time_t> listed_sec = std::nullopt) {
    entries.push_back(sidefile_test::Listed(BUCKET + DIR + name,
                                            uint64_t(listed_sec.value_or(listed_sec_)) * 1000,
                                            name.ends_with('/') ? 'D' : 'F'));
  }

  // A state of `entry`: only what is given is written. `stamp` is the
  // writer's time (part 0 of a single, a partial's entry time).
  static Attributes State(const std::string& entry, time_t stamp,
                          std::optional<uint32_t> uid = std::nullopt,
                          std::optional<mode_t> mode = std::nullopt,
                          std::optional<time_t> ctime = std::nullopt, const std::string& acl = "") {
    Attributes attr;
    attr.record_hash = HashOf(entry);
    attr.attribs.st_uid = uid.value_or(NOT_GIVEN);
    attr.attribs.st_gid = NOT_GIVEN;
    attr.attribs.st_mode = mode.value_or(NOT_GIVEN);
    if (ctime) attr.attribs.st_ctim = {*ctime, 0};
    attr.acl_hash = acl;
    attr.timestamp_nsec = stamp * NS;
    return WithMask(attr);
  }

  // The mask the single-attribute writer would give: a bit per field set.
  static Attributes WithMask(Attributes attr) {
    const auto set = [](const timespec& t) { return t.tv_sec != 0 || t.tv_nsec != 0; };
    attr.mask = (attr.attribs.st_mode != NOT_GIVEN ? MODE_BIT : 0) |
                (attr.attribs.st_uid != NOT_GIVEN ? USER_BIT : 0) |
                (attr.attribs.st_gid != NOT_GIVEN ? GROUP_BIT : 0) |
                (set(attr.attribs.st_mtim) ? MTIME_BIT : 0) |
                (set(attr.attribs.st_ctim) ? CTIME_BIT : 0) |
                (attr.acl_hash.empty() ? 0 : FILE_ACL_BIT) |
                (attr.default_acl_hash.empty() ? 0 : DEFAULT_ACL_BIT) |
                (attr.location_id != 0 ? LOCATION_BIT : 0);
    return attr;
  }

  // A single-attribute write at `stamp`, listed then.
  void Single(const Attributes& attr, bool deleted = false) {
    const time_t stamp = attr.timestamp_nsec / NS;
    writer.AddSingle(attr, uint64_t(stamp) * 1000, deleted, ++salt_);
  }
  void Partial(const std::vector<Attributes>& attrs, time_t listed) {
    writer.AddPartial(attrs, uint64_t(listed) * 1000);
  }
  // An ACL text; its hash is returned.
  std::string Acl(const std::string& text, time_t listed) {
    const std::string hash = Blake3Hasher::Hash(text.c_str(), 4);
    writer.AddAcl(text, hash, uint64_t(listed) * 1000);
    return hash;
  }

  Reading Read() const {
    Reading reading;
    CloudList::TransportRecordList links;
    reading.attributes =
        AttributeCodec::ParseRecords(Parser(), writer.records, entries, reading.acls, links, DIR,
                                     nullptr, nullptr, writer.folders);
    return reading;
  }

  // Consolidates at `now` with the bound of that time.
  MergeResult Merge(time_t now, std::optional<int64_t> bound = std::nullopt) {
    const sidefile_test::FixedClock clock(now);
    MergeResult m;
    m.result = AttributeCodec::ConsolidateFolderWithThreshold(
        sidefile_test::Uri(BUCKET + DIR), PERIOD, GRACE, Parser(), entries, writer.records,
        m.to_delete, m.if_successful, m.to_create, Recover(), m.hashes_to_write,
        bound.value_or(BoundAt(now)), writer.split_at, writer.max_len, writer.folders);
    return m;
  }

  // Reads back the hashes stored with a consolidation this directory made.
  AttributeCodec::RecoverHashes Recover() {
    return [this](const CloudUri& uri, unsigned long) {
      std::vector<AttributeCodec::Hash128> hashes;
      const std::string& stored = stored_hashes[uri.str()];
      for (size_t at = 0; at + 16 <= stored.size(); at += 16) {
        hashes.emplace_back(stored.substr(at, 16));
      }
      return hashes;
    };
  }

  // Carries out a merge's plan as a caller would.
  void CarryOut(const MergeResult& m, time_t now) {
    std::set<CloudUri> gone = m.to_delete;
    if (m.result != 0) {
      for (const std::string& name : m.to_create) {
        writer.records.push_back(sidefile_test::Listed(name, uint64_t(now) * 1000));
        stored_hashes[name] = m.hashes_to_write;
      }
      gone.insert(m.if_successful.begin(), m.if_successful.end());
    }
    std::erase_if(writer.records, [&](const auto& r) { return gone.contains(r->Uri()); });
  }

  // Merges, carries the plan out and checks that every entry reads as before.
  MergeResult MergeAndCheck(time_t now, const std::vector<std::string>& names) {
    const Reading before = Read();
    MergeResult m = Merge(now);
    CarryOut(m, now);
    const Reading after = Read();
    for (const std::string& name : names) EXPECT_TRUE(SameReading(name, before, after));
    return m;
  }

  // The sidefiles listed since the first `from` ones.
  std::vector<CloudUri> FilesSince(size_t from) const {
    std::vector<CloudUri> files;
    for (size_t i = from; i < writer.records.size(); ++i) files.push_back(writer.records[i]->Uri());
    return files;
  }
  // A single-attribute write; its files are returned.
  std::vector<CloudUri> Write(const Attributes& attr, bool deleted = false) {
    const size_t from = writer.records.size();
    Single(attr, deleted);
    return FilesSince(from);
  }

  bool Listed(const std::vector<CloudUri>& uris) const {
    for (const CloudUri& uri : uris) {
      if (std::none_of(writer.records.begin(), writer.records.end(),
                       [&](const auto& r) { return r->Uri() == uri; })) {
        return false;
      }
    }
    return true;
  }

  sidefile_test::FolderWriter writer;
  CloudList::TransportRecordList entries;
  std::map<std::string, std::string> stored_hashes;

 private:
  time_t listed_sec_;
  int64_t salt_ = 1;
};

}  // namespace merge_test
