#include "ClientFS/AttributeCodecMarkerResolution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecMarkers.h"
#include "SidefileTestSupport.h"

// Readable failure messages for marker URIs.
void PrintTo(const CloudUriParts& parts, std::ostream* os) {
  *os << parts.bucket << ':' << parts.prefix << parts.key;
}

namespace AttributeCodec {
namespace {

using sidefile_test::BucketKeyParser;
using sidefile_test::Uri;

constexpr SidefileFolders Qb{QB_FOLDER, true};
constexpr time_t kNow = 1800000000;
constexpr size_t kSplit = 250;

CloudList::TransportRecordPtr Record(const std::string& uri, const std::string& name, time_t second,
                                     char type) {
  // Listing time 0 means a common prefix; any other keeps some milliseconds.
  const uint64_t ms = second == 0 ? 0 : uint64_t(second) * 1000 + 7;
  return CloudList::MakeTransport(type, Uri(uri), name, "", 0, TimestampMs(ms));
}

// The directory "s3://bk/a/" with its listing and the markers of its folder,
// the clock hook fixed at kNow.
class MarkerResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves the global Now hook and replaces it with one returning kNow, so expiry does not depend
    // on the real time. TearDown restores the hook for later tests.
    saved_ = Now;
    Now = [] { return timespec{kNow, 0}; };
  }
  void TearDown() override { Now = saved_; }

  // A marker name is the directory, its folder, the dead-dir marker prefix, the sign, then the
  // subdirectory name encoded with the split length and the folder's write alphabet.
  std::string MarkerUri(char sign, const std::string& subdir) const {
    return dir_ + std::string(folders_.name) + "/" + std::string(folders_.DeadDirMarkersPrefix()) +
           sign + EncodeDirName(subdir, kSplit, folders_.WriteAlphabet());
  }
  CloudUriParts Parsed(const std::string& uri) const { return parser_.ParseUri(Uri(uri)); }
  CloudUriParts Marker(char sign, const std::string& subdir) const {
    return Parsed(MarkerUri(sign, subdir));
  }
  // A listed subdirectory; time 0 stands for a common prefix only.
  void Subdir(const std::string& name, time_t second) {
    objects_.push_back(Record(dir_ + name + "/", name, second, 'D'));
  }
  void File(const std::string& name) { objects_.push_back(Record(dir_ + name, name, 5, 'F')); }
  void AddMarker(char sign, const std::string& subdir, time_t second) {
    markers_.push_back(Record(MarkerUri(sign, subdir), "", second, 'F'));
  }
  // Results land in the member lists, and nothing here resets them between calls.
  bool Complete() {
    return CompleteMarkerResolution(Uri(dir_), parser_, objects_, markers_, to_remove_, to_add_,
                                    if_not_concrete_, kSplit, folders_);
  }
  bool Ambiguous() {
    return AmbiguousMarkerResolution(Parsed(dir_), parser_, objects_, markers_, to_remove_,
                                     ambiguous_, kSplit, folders_);
  }
  bool Filter(const std::set<CloudUri>& not_dead, const std::set<CloudUri>& dead) {
    return FilterDirectoriesAndGetMarkersToAdd(Parsed(dir_), parser_, to_add_, objects_, markers_,
                                               not_dead, dead, kSplit, folders_);
  }
  std::vector<std::string> ListedNames() const {
    std::vector<std::string> names;
    for (const auto& record : objects_) names.push_back(record->object_name_);
    return names;
  }

  std::string dir_ = "s3://bk/a/";
  SidefileFolders folders_ = Qb;
  BucketKeyParser parser_;
  CloudList::TransportRecordList objects_;
  CloudList::TransportRecordList markers_;
  std::vector<CloudUriParts> to_remove_;
  std::vector<CloudUriParts> to_add_;
  std::set<CloudUri> if_not_concrete_;
  std::set<CloudUri> ambiguous_;

 private:
  timespec (*saved_)() = nullptr;
};

TEST_F(MarkerResolution, CompleteDecidesEachSubdirectoryByItsListingTime) {
  // Each row gives the listing time of subdirectory s, its markers from oldest to newest, the
  // signs expected to be added, and whether the newest marker is removed too.
  struct Case {
    const char* what;
    time_t listed;  // 0: a common prefix only
    std::vector<std::pair<char, time_t>> markers;
    std::vector<char> added;
    bool removes_latest;
  } const cases[] = {
      {"prefix, no marker", 0, {}, {'-'}, false},
      {"prefix, positive marker", 0, {{'+', 100}}, {'-'}, true},
      {"prefix, negative marker", 0, {{'-', 100}}, {}, false},
      {"directory, no marker", 9, {}, {'+'}, false},
      {"directory, negative marker", 9, {{'-', 100}}, {'+'}, true},
      {"directory, positive marker", 9, {{'+', 100}}, {}, false},
      {"directory, negative newer than positive", 9, {{'+', 50}, {'-', 100}}, {'+'}, true},
  };
  // A child listed only as a common prefix should carry a '-' marker, and a listed directory a
  // '+'. A newest marker of the wrong sign is removed and the right one added, while one of the
  // right sign leaves nothing to do.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    objects_.clear();
    markers_.clear();
    to_add_.clear();
    to_remove_.clear();
    Subdir("s", c.listed);
    for (const auto& [sign, second] : c.markers) AddMarker(sign, "s", second);
    EXPECT_TRUE(Complete());
    std::vector<CloudUriParts> expected_add;
    for (const char sign : c.added) expected_add.push_back(Marker(sign, "s"));
    EXPECT_EQ(to_add_, expected_add);
    std::vector<CloudUriParts> expected_remove;
    // Older markers of the name come first, from reading the folder.
    for (size_t i = 0; i + 1 < c.markers.size(); ++i) {
      expected_remove.push_back(Marker(c.markers[i].first, "s"));
    }
    if (c.removes_latest) expected_remove.push_back(Marker(c.markers.back().first, "s"));
    EXPECT_EQ(to_remove_, expected_remove);
    EXPECT_TRUE(if_not_concrete_.empty()) << "a listed child keeps the markers";
  }
}

TEST_F(MarkerResolution, OrphanPositiveMarkersGoAndNegativeOnesExpireAfterFiveDays) {
  // A '+' marker with no listed child is removed at once. A '-' marker is removed only when it is
  // strictly older than the expiry, so the one exactly at the limit and the one in the future both
  // stay.
  AddMarker('+', "gone", kNow);
  AddMarker('-', "at-limit", kNow - NEGATIVE_MARKER_EXPIRY_SEC);
  AddMarker('-', "past-limit", kNow - NEGATIVE_MARKER_EXPIRY_SEC - 1);
  AddMarker('-', "future", kNow + 1000);  // a skewed clock must not count as expired
  File("f");
  for (const bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "complete" : "ambiguous");
    to_remove_.clear();
    // Both resolutions apply the same orphan rules, and each removes exactly these two markers.
    EXPECT_TRUE(complete ? Complete() : Ambiguous());
    const std::vector<CloudUriParts> removed = to_remove_;
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_NE(std::find(removed.begin(), removed.end(), Marker('+', "gone")), removed.end());
    EXPECT_NE(std::find(removed.begin(), removed.end(), Marker('-', "past-limit")), removed.end());
  }
}

TEST_F(MarkerResolution, MarkersOfADirectoryWithoutEntriesGoOnlyIfItIsNotConcrete) {
  AddMarker('+', "s", 100);
  AddMarker('-', "t", kNow);
  markers_.push_back(Record(dir_ + ".qb/E/+1junk", "", 3, 'F'));  // not a marker name
  objects_.push_back(Record(dir_, "a", 5, 'D'));                  // the directory itself
  objects_.push_back(Record(dir_ + ".qb/x", "x", 5, 'F'));        // a sidefile
  // Neither the directory's own record, a sidefile, nor an invalid marker name counts as a child.
  // So the two valid markers are held back in if_not_concrete_ instead of being removed, and the
  // junk name is not among them.
  EXPECT_TRUE(Complete());
  EXPECT_EQ(if_not_concrete_,
            (std::set<CloudUri>{Uri(MarkerUri('+', "s")), Uri(MarkerUri('-', "t"))}));
  EXPECT_TRUE(to_add_.empty());

  // Once a real child is listed, nothing is held back.
  File("f");
  if_not_concrete_.clear();
  EXPECT_TRUE(Complete());
  EXPECT_TRUE(if_not_concrete_.empty());
}

TEST_F(MarkerResolution, EntriesOutsideTheDirectoryAreNotItsChildren) {
  objects_.push_back(Record("s3://bk/ab/", "ab", 9, 'D'));  // begins with "s3://bk/a" only
  objects_.push_back(Record("s3://bk/z/s/", "s", 9, 'D'));
  EXPECT_TRUE(Complete());
  EXPECT_TRUE(to_add_.empty());
  EXPECT_EQ(if_not_concrete_.size(), 0u);
}

TEST_F(MarkerResolution, ASubdirectoryWithoutANameGetsNoMarker) {
  objects_.push_back(Record(dir_ + "/", "", 9, 'D'));  // "a//": an empty component
  Subdir("s", 9);
  EXPECT_TRUE(Complete());
  EXPECT_EQ(to_add_, std::vector<CloudUriParts>{Marker('+', "s")});

  to_add_.clear();
  // Even when the caller names the empty-named child as both not dead and dead, Filter plans no
  // marker for it.
  EXPECT_TRUE(Filter({Uri(dir_ + "/")}, {Uri(dir_ + "/")}));
  EXPECT_TRUE(to_add_.empty()) << "no bare-sign marker is planned";
}

TEST_F(MarkerResolution, InvalidLegacyMarkerNamesAreReportedByEveryResolution) {
  folders_ = LegacyFolders;
  AddMarker('+', "s", 100);
  // An unparsable legacy marker name makes each resolution return false. Meanwhile the valid '+'
  // marker of s still suppresses a new marker.
  markers_.push_back(Record(dir_ + std::string(LEGACY_FOLDER) + "/d/x0abc", "", 100, 'F'));
  Subdir("s", 9);
  EXPECT_FALSE(Complete());
  EXPECT_TRUE(to_add_.empty()) << "the valid positive marker still decides";
  EXPECT_FALSE(Ambiguous());
  EXPECT_TRUE(ambiguous_.empty());
  EXPECT_FALSE(Filter({}, {}));
}

TEST_F(MarkerResolution, AmbiguousReportsOnlySubdirectoriesWithoutAMarker) {
  // neg and pos already have a marker of the matching kind, so only none is ambiguous. Of pos's
  // two '+' markers, the older one at 50 is removed.
  Subdir("neg", 0);
  Subdir("pos", 9);
  Subdir("none", 9);
  File("file");
  objects_.push_back(Record(dir_, "a", 9, 'D'));  // the directory itself
  AddMarker('-', "neg", 100);
  AddMarker('+', "pos", 50);
  AddMarker('+', "pos", 100);
  EXPECT_TRUE(Ambiguous());
  EXPECT_EQ(ambiguous_, std::set<CloudUri>{Uri(dir_ + "none/")});
  EXPECT_EQ(to_remove_, std::vector<CloudUriParts>{Parsed(markers_[1]->Uri().str())});
}

TEST_F(MarkerResolution, FilterFollowsTheCallerThenTheMarkers) {
  // Filter plans a '+' for every not_dead URI, listed or not, and a '-' for every dead one. Listed
  // children that are dead, by the caller or by their newest marker, leave the listing; the rest
  // stay in their order.
  Subdir("kept", 0);     // the caller says it exists
  Subdir("killed", 9);   // the caller says it is dead
  Subdir("dead", 0);     // its newest marker is negative
  Subdir("alive", 0);    // its newest marker is positive
  Subdir("unknown", 0);  // nothing decides: stays, with a warning
  File("file");
  AddMarker('+', "dead", 10);
  AddMarker('-', "dead", 20);
  AddMarker('+', "alive", 20);
  AddMarker('+', "killed", 20);
  const std::set<CloudUri> not_dead{Uri(dir_ + "kept/"), Uri(dir_ + "elsewhere/")};
  const std::set<CloudUri> dead{Uri(dir_ + "killed/")};
  EXPECT_TRUE(Filter(not_dead, dead));
  EXPECT_EQ(to_add_, (std::vector<CloudUriParts>{Marker('+', "elsewhere"), Marker('+', "kept"),
                                                 Marker('-', "killed")}));
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"kept", "alive", "unknown", "file"}));
  EXPECT_TRUE(to_remove_.empty()) << "older markers are dropped, not reported";
}

}  // namespace
}  // namespace AttributeCodec
