// A subset holds the picked records in order, and refers to its list
// instead of copying it exactly when every record is picked.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientFS/AttributeStoreRecordSubset.h"
#include "SidefileTestSupport.h"

namespace {

using sidefile_test::Listed;

CloudList::TransportRecordList Records(const std::vector<std::string>& names) {
  CloudList::TransportRecordList records;
  for (const std::string& name : names) records.push_back(Listed("s3://bk/" + name));
  return records;
}

std::vector<std::string> Names(const RecordSubset& subset) {
  std::vector<std::string> names;
  for (const auto& record : subset.list()) names.push_back(record->Uri().str().substr(8));
  return names;
}

bool StartsWithX(const CloudList::TransportRecordPtr& record) {
  return record->Uri().Rest().substr(3).starts_with('x');
}

struct Case {
  const char* what;
  std::vector<std::string> names;
  std::vector<std::string> picked;  // those starting with 'x'
  std::vector<std::string> others;
};

const Case kCases[] = {
    {"no records", {}, {}, {}},
    {"all picked", {"x1", "x2", "x3"}, {"x1", "x2", "x3"}, {}},
    {"none picked", {"a", "b"}, {}, {"a", "b"}},
    {"the first left out", {"a", "x1", "x2"}, {"x1", "x2"}, {"a"}},
    {"the last left out", {"x1", "x2", "a"}, {"x1", "x2"}, {"a"}},
    {"interleaved", {"x1", "a", "x2", "b", "x3"}, {"x1", "x2", "x3"}, {"a", "b"}},
};

TEST(RecordSubset, PicksInOrderAndCopiesOnlyAPart) {
  for (const Case& c : kCases) {
    const CloudList::TransportRecordList records = Records(c.names);
    RecordSubset picked;
    picked.Pick(records, StartsWithX);
    EXPECT_EQ(Names(picked), c.picked) << c.what;
    EXPECT_EQ(picked.IsWhole(), c.picked.size() == c.names.size()) << c.what;
    if (picked.IsWhole()) {
      EXPECT_EQ(&picked.list(), &records) << c.what;
    }
  }
}

TEST(RecordSubset, SplitsInOneWalkAsTwoPicksWould) {
  for (const Case& c : kCases) {
    const CloudList::TransportRecordList records = Records(c.names);
    RecordSubset first;
    RecordSubset second;
    RecordSubset::Split(records, StartsWithX, first, second);
    EXPECT_EQ(Names(first), c.others) << c.what;
    EXPECT_EQ(Names(second), c.picked) << c.what;
    // An empty list is whole on both sides.
    EXPECT_EQ(first.IsWhole(), c.others.size() == c.names.size()) << c.what;
    EXPECT_EQ(second.IsWhole(), c.picked.size() == c.names.size()) << c.what;
  }
}

TEST(RecordSubset, PicksFromAnotherSubsetAndCanBePickedAgain) {
  const CloudList::TransportRecordList records = Records({"x1", "a", "x2", "xb", "b"});
  RecordSubset xs;
  xs.Pick(records, StartsWithX);
  RecordSubset twos;
  twos.Pick(xs.list(), [](const CloudList::TransportRecordPtr& record) {
    return record->Uri().str().ends_with('2') || record->Uri().str().ends_with('b');
  });
  EXPECT_EQ(Names(twos), (std::vector<std::string>{"x2", "xb"}));
  // A subset picked again forgets what it held.
  twos.Pick(records, StartsWithX);
  EXPECT_EQ(Names(twos), (std::vector<std::string>{"x1", "x2", "xb"}));
  twos.Pick(xs.list(), StartsWithX);
  EXPECT_TRUE(twos.IsWhole());
  EXPECT_EQ(&twos.list(), &xs.list());
}

}  // namespace
