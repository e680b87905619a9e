#pragma once

// A directory with sidefiles in both folders, read through a dual store as
// its clients read it and consolidated through that store, whose plan is
// carried out as a caller would.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ClientFS/AttributeStoreDual.h"
#include "MergeTestSupport.h"

namespace merge_test {

class DualDirectory {
 public:
  explicit DualDirectory(time_t listed_sec = 1700000000) : legacy(listed_sec), qb(listed_sec) {
    legacy.writer.folders = {AttributeCodec::LEGACY_FOLDER, true};
  }

  // A listed entry; a name ending in '/' is a subdirectory.
  void Entry(const std::string& name, std::optional<time_t> listed_sec = std::nullopt) {
    legacy.Entry(name, listed_sec);
    qb.Entry(name, listed_sec);
  }
  Directory& In(bool legacy_folder) { return legacy_folder ? legacy : qb; }
  const CloudList::TransportRecordList& Entries() const { return legacy.entries; }

  // The sidefiles of both folders, as one listing of the directory shows them.
  CloudList::TransportRecordList Records() const {
    CloudList::TransportRecordList records = legacy.writer.records;
    records.insert(records.end(), qb.writer.records.begin(), qb.writer.records.end());
    return records;
  }

  // What a client of the dual store that writes the given folder reads.
  Reading Read(bool writes_legacy = false) const {
    Reading reading;
    CloudList::TransportRecordList links;
    reading.attributes = DualSidefileStore(writes_legacy).ParseAttributes(
        Parser(), Records(), Entries(), reading.acls, links, sidefile_test::Uri(BUCKET + DIR));
    return reading;
  }

  // Consolidates at `now` through the dual store that writes the given folder.
  MergeResult Merge(bool writes_legacy, time_t now) {
    const sidefile_test::FixedClock clock(now);
    const auto recover = [this](const CloudUri& uri, unsigned long count) {
      std::vector<AttributeCodec::Hash128> hashes = legacy.Recover()(uri, count);
      return hashes.empty() ? qb.Recover()(uri, count) : hashes;
    };
    MergeResult m;
    std::vector<CloudUri> created;
    m.result = DualSidefileStore(writes_legacy)
                   .ConsolidateFolder(sidefile_test::Uri(BUCKET + DIR), PERIOD, GRACE, Parser(),
                                      Entries(), Records(), m.to_delete, m.if_successful, created,
                                      recover, m.hashes_to_write, Credentials());
    for (const CloudUri& name : created) m.to_create.push_back(name.str());
    return m;
  }

  // Carries a plan out: each folder loses what it lists of the deletions,
  // the written one gains the new parts.
  void CarryOut(const MergeResult& m, bool writes_legacy, time_t now) {
    MergeResult other = m;
    other.to_create.clear();
    In(!writes_legacy).CarryOut(other, now);
    In(writes_legacy).CarryOut(m, now);
  }

  // Consolidates, carries the plan out and checks that every entry reads as
  // before through the dual store.
  MergeResult MergeAndCheck(bool writes_legacy, time_t now, const std::vector<std::string>& names) {
    const Reading before = Read(writes_legacy);
    MergeResult m = Merge(writes_legacy, now);
    CarryOut(m, writes_legacy, now);
    const Reading after = Read(writes_legacy);
    for (const std::string& name : names) EXPECT_TRUE(SameReading(name, before, after));
    return m;
  }

  Directory legacy;
  Directory qb;
};

}  // namespace merge_test
