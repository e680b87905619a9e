// The key property of the consolidation merge: carrying out its plan on a
// directory's listing never changes what the read path shows for a listed
// object, nor loses an ACL text that an object names. Directories are grown
// from random histories of single-attribute writes, deletions, partial
// consolidations, ACLs and earlier merges, in both folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecStreams.h"
#include "DualMergeTestSupport.h"

namespace merge_test {
namespace {

const char* const ACL_TEXTS[] = {"user::rwx,group::r-x,other::---", "user::rw-,mask::rwx",
                                 "default:user::rwx", "group:staff:r--"};

// Random events over time: writes of single attributes (some of them
// deletions) and of partial consolidations, with ACLs, into a folder.
class Events {
 public:
  explicit Events(uint64_t seed, int files = 0) : rng_(seed) {
    if (files == 0) files = 1 + int(rng_() % 5);
    for (int i = 0; i < files; ++i) names_.push_back("f" + std::to_string(i));
    names_.push_back("sub/");
  }

  const std::vector<std::string>& names() const { return names_; }
  time_t now() const { return now_; }
  void Tick() { now_ += time_t(rng_() % 1500); }
  unsigned Dice() { return unsigned(rng_() % 100); }
  bool Chance(unsigned percent) { return rng_() % 100 < percent; }
  std::mt19937_64& rng() { return rng_; }

  // A write into `dir` at the current time; false when it was not one
  // (the dice said merge).
  bool Write(Directory& dir, unsigned dice) {
    if (dice < 60) {
      dir.Single(RandomState(Pick(), dir), Chance(10));
    } else if (dice < 75) {
      WritePartial(dir);
    } else {
      return false;
    }
    return true;
  }

  Attributes RandomState(const std::string& entry, Directory& dir) {
    Attributes attr = Directory::State(entry, now_);
    if (Chance(50)) attr.attribs.st_mode = mode_t(rng_() % 0x1000);
    if (Chance(50)) attr.attribs.st_uid = uint32_t(rng_() % 4);
    if (Chance(40)) attr.attribs.st_gid = uint32_t(rng_() % 4);
    if (Chance(40)) attr.attribs.st_mtim = {now_ - time_t(rng_() % 100), long(rng_() % NS)};
    if (Chance(50)) {
      // Mostly the time of the change; sometimes one carried over from elsewhere.
      const time_t ctime = Chance(70) ? now_ : now_ - time_t(rng_() % 6000);
      attr.attribs.st_ctim = {ctime, Chance(50) ? 0 : long(rng_() % NS)};
    }
    if (Chance(25)) attr.acl_hash = Acl(dir);
    if (Chance(15)) attr.default_acl_hash = Acl(dir);
    if (Chance(15)) attr.location_id = uint16_t(1 + rng_() % 3);
    return Directory::WithMask(attr);
  }

 private:
  std::string Pick() { return names_[rng_() % names_.size()]; }

  // The hash of an ACL text, its payload listed in `dir` unless it already is.
  std::string Acl(Directory& dir) {
    const std::string text = ACL_TEXTS[rng_() % std::size(ACL_TEXTS)];
    Directory scratch;
    scratch.writer.folders = dir.writer.folders;
    const std::string hash = scratch.Acl(text, now_);
    for (const auto& record : scratch.writer.records) {
      if (!dir.Listed({record->Uri()})) dir.writer.records.push_back(record);
    }
    return hash;
  }

  void WritePartial(Directory& dir) {
    std::vector<std::string> picked = names_;
    std::shuffle(picked.begin(), picked.end(), rng_);
    picked.resize(std::min<size_t>(picked.size(), 2 + rng_() % 2));
    std::vector<Attributes> attrs;
    for (const std::string& entry : picked) {
      attrs.push_back(RandomState(entry, dir));
      attrs.back().timestamp_nsec = (now_ - time_t(rng_() % 30)) * NS;
    }
    dir.Partial(attrs, now_);
  }

  std::mt19937_64 rng_;
  std::vector<std::string> names_;
  time_t now_ = 1700000000;
};

// One folder, consolidated through the codec.
class History {
 public:
  History(uint64_t seed, bool qb) : events_(seed) {
    if (!qb) dir_.writer.folders = AttributeCodec::LegacyFolders;
    for (const std::string& name : events_.names()) dir_.Entry(name);
  }

  // Runs `steps` random events; every merge is checked.
  void Run(int steps) {
    for (int step = 0; step < steps && !testing::Test::HasFailure(); ++step) {
      events_.Tick();
      if (events_.Write(dir_, events_.Dice())) continue;
      const MergeResult m = dir_.MergeAndCheck(events_.now(), events_.names());
      if (m.result != 0) ++merges_made_;
    }
  }

  int merges_made() const { return merges_made_; }

  // Cuts or alters the names of some listed sidefiles, then merges.
  void DamageAndMerge() {
    std::mt19937_64& rng = events_.rng();
    for (auto& record : dir_.writer.records) {
      if (!events_.Chance(20)) continue;
      std::string text = record->Uri().str();
      const size_t folder_end = text.find('/', BUCKET.size() + DIR.size()) + 1;
      if (folder_end == 0 || folder_end >= text.size()) continue;
      const size_t at = folder_end + rng() % (text.size() - folder_end);
      if (events_.Chance(50)) {
        text.resize(at);
      } else {
        text[at] = char(rng() % 128);
      }
      if (const auto uri = CloudUri::Parse(text)) {
        record = CloudList::MakeTransport('F', *uri, "", "", 0, record->GetTimestampMs());
      }
    }
    dir_.MergeAndCheck(events_.now() + 7200, events_.names());
  }

 private:
  Events events_;
  Directory dir_;
  int merges_made_ = 0;
};

// Both folders written in turn, as while a bucket moves between them, and
// consolidated through the dual store that writes one of them.
class DualHistory {
 public:
  DualHistory(uint64_t seed, bool writes_legacy) : events_(seed), writes_legacy_(writes_legacy) {
    for (const std::string& name : events_.names()) dir_.Entry(name);
  }

  void Run(int steps) {
    for (int step = 0; step < steps && !testing::Test::HasFailure(); ++step) {
      events_.Tick();
      if (events_.Write(dir_.In(events_.Chance(50)), events_.Dice())) continue;
      const MergeResult m = dir_.MergeAndCheck(writes_legacy_, events_.now(), events_.names());
      if (m.result != 0) ++merges_made_;
    }
  }

  int merges_made() const { return merges_made_; }

 private:
  Events events_;
  DualDirectory dir_;
  bool writes_legacy_;
  int merges_made_ = 0;
};

// Under AddressSanitizer each reading of a consolidation allocates and
// poisons megabytes afresh, which makes the histories fifteen times slower
// and more; there a quarter of the seeds takes the memory checks through the
// same paths, while the plain build runs them all.
#ifdef __SANITIZE_ADDRESS__
constexpr uint64_t kSeedShare = 4;
#else
constexpr uint64_t kSeedShare = 1;
#endif

// Runs the history that `make` gives for each seed (the sanitized build's
// share of them), `steps` events each; returns the merges made.
template <typename MakeHistory>
int MergesOverSeeds(uint64_t seeds, int steps, MakeHistory make) {
  seeds /= kSeedShare;
  int merges_made = 0;
  for (uint64_t seed = 1; seed <= seeds && !testing::Test::HasFailure(); ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    auto history = make(seed);
    history.Run(steps);
    merges_made += history.merges_made();
  }
  return merges_made;
}

TEST(ConsolidationMergeProperty, CarryingOutThePlanNeverChangesAReading) {
  const int merges_made =
      MergesOverSeeds(400, 60, [](uint64_t seed) { return History(seed, seed % 2 == 0); });
  EXPECT_GT(merges_made, 0);
  RecordProperty("merges_made", merges_made);
}

TEST(ConsolidationMergeProperty, DamagedNamesNeitherBreakTheMergeNorChangeAReading) {
  for (uint64_t seed = 1; seed <= 200 && !HasFailure(); ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    History history(seed, seed % 2 == 0);
    history.Run(30);
    history.DamageAndMerge();
  }
}

TEST(ConsolidationMergeProperty, ConsolidatingThroughTheDualStoreNeverChangesADualReading) {
  const int merges_made =
      MergesOverSeeds(300, 60, [](uint64_t seed) { return DualHistory(seed, seed % 2 == 0); });
  EXPECT_GT(merges_made, 0);
  RecordProperty("merges_made", merges_made);
}

// A directory large enough that its new consolidation's compressed columns
// take more than one compression block: each entry that has a mode, owner,
// group, change and modification time adds at least 8 bytes to them. One
// entry in ten is shown from the other folder, whose state is newer and
// carries no change time, so that time decides between the folders.
TEST(ConsolidationMergeProperty, ALargeDualDirectoryReadsAlikeAfterItsConsolidation) {
  constexpr int FILES = 20000;
  static_assert(FILES * 9 / 10 * 8 > AttributeCodec::COMPRESSION_BLOCK_SIZE);
  const time_t now = 1700007300;
  const time_t bound = BoundAt(now);
  for (const bool writes_legacy : {false, true}) {
    SCOPED_TRACE(writes_legacy ? "writes the legacy folder" : "writes .qb");
    std::mt19937_64 rng(writes_legacy ? 2 : 1);
    DualDirectory dir;
    std::vector<std::string> names;
    for (int i = 0; i < FILES; ++i) {
      const std::string& name = names.emplace_back("f" + std::to_string(i));
      dir.Entry(name);
      const time_t stamp = bound - 3000 + time_t(rng() % 1000);
      const bool shown_from_other = i % 10 == 0;
      Attributes attr = Directory::State(name, stamp, uint32_t(rng() % 4), mode_t(rng() % 0x1000),
                                         shown_from_other ? std::nullopt : std::optional(stamp));
      attr.attribs.st_gid = uint32_t(rng() % 4);
      attr.attribs.st_mtim = {stamp - time_t(rng() % 100), long(rng() % NS)};
      dir.In(writes_legacy).Single(Directory::WithMask(attr));
      if (shown_from_other) {
        dir.In(!writes_legacy)
            .Single(Directory::State(name, stamp + 1 + time_t(rng() % 1000), 7, 0600));
      }
    }
    const MergeResult m = dir.MergeAndCheck(writes_legacy, now, names);
    // The new consolidation spans several compression blocks; the check reads
    // it back, so a reader that lost history between blocks made none.
    EXPECT_EQ(m.result, uint64_t(bound));
    EXPECT_FALSE(m.to_create.empty());
  }
}

}  // namespace
}  // namespace merge_test

