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
#include "MergeTestSupport.h"

namespace merge_test {
namespace {

const char* const ACL_TEXTS[] = {"user::rwx,group::r-x,other::---", "user::rw-,mask::rwx",
                                 "default:user::rwx", "group:staff:r--"};

class History {
 public:
  History(uint64_t seed, bool qb) : rng_(seed) {
    if (!qb) dir_.writer.folders = AttributeCodec::LegacyFolders;
    const int files = 1 + int(rng_() % 5);
    for (int i = 0; i < files; ++i) names_.push_back("f" + std::to_string(i));
    names_.push_back("sub/");
    for (const std::string& name : names_) dir_.Entry(name);
  }

  // Runs `steps` random events; every merge is checked.
  void Run(int steps) {
    for (int step = 0; step < steps && !testing::Test::HasFailure(); ++step) {
      now_ += time_t(rng_() % 1500);
      const unsigned dice = rng_() % 100;
      if (dice < 60) {
        dir_.Single(RandomState(Pick()), Chance(10));
      } else if (dice < 75) {
        WritePartial();
      } else {
        const MergeResult m = dir_.MergeAndCheck(now_, names_);
        if (m.result != 0) ++merges_made_;
      }
    }
  }

  int merges_made() const { return merges_made_; }

  // Cuts or alters the names of some listed sidefiles, then merges.
  void DamageAndMerge() {
    for (auto& record : dir_.writer.records) {
      if (!Chance(20)) continue;
      std::string text = record->Uri().str();
      const size_t folder_end = text.find('/', BUCKET.size() + DIR.size()) + 1;
      if (folder_end == 0 || folder_end >= text.size()) continue;
      const size_t at = folder_end + rng_() % (text.size() - folder_end);
      if (Chance(50)) {
        text.resize(at);
      } else {
        text[at] = char(rng_() % 128);
      }
      if (const auto uri = CloudUri::Parse(text)) {
        record = CloudList::MakeTransport('F', *uri, "", "", 0, record->GetTimestampMs());
      }
    }
    dir_.MergeAndCheck(now_ + 7200, names_);
  }

 private:
  std::string Pick() { return names_[rng_() % names_.size()]; }
  bool Chance(unsigned percent) { return rng_() % 100 < percent; }

  Attributes RandomState(const std::string& entry) {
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
    if (Chance(25)) attr.acl_hash = Acl();
    if (Chance(15)) attr.default_acl_hash = Acl();
    if (Chance(15)) attr.location_id = uint16_t(1 + rng_() % 3);
    return Directory::WithMask(attr);
  }

  // The hash of an ACL text, its payload listed unless it already is.
  std::string Acl() {
    const std::string text = ACL_TEXTS[rng_() % std::size(ACL_TEXTS)];
    Directory scratch;
    scratch.writer.folders = dir_.writer.folders;
    const std::string hash = scratch.Acl(text, now_);
    for (const auto& record : scratch.writer.records) {
      if (!dir_.Listed({record->Uri()})) dir_.writer.records.push_back(record);
    }
    return hash;
  }

  void WritePartial() {
    std::vector<std::string> picked = names_;
    std::shuffle(picked.begin(), picked.end(), rng_);
    picked.resize(std::min<size_t>(picked.size(), 2 + rng_() % 2));
    std::vector<Attributes> attrs;
    for (const std::string& entry : picked) {
      attrs.push_back(RandomState(entry));
      attrs.back().timestamp_nsec = (now_ - time_t(rng_() % 30)) * NS;
    }
    dir_.Partial(attrs, now_);
  }

  std::mt19937_64 rng_;
  Directory dir_;
  std::vector<std::string> names_;
  time_t now_ = 1700000000;
  int merges_made_ = 0;
};

TEST(ConsolidationMergeProperty, CarryingOutThePlanNeverChangesAReading) {
  int merges_made = 0;
  for (uint64_t seed = 1; seed <= 400 && !HasFailure(); ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    History history(seed, seed % 2 == 0);
    history.Run(60);
    merges_made += history.merges_made();
  }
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

}  // namespace
}  // namespace merge_test
