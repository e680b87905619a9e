/*
 * Tests three pieces that find a requester's supplementary groups: the parser of a status text's
 * Groups line, the reader that takes them from a live thread by its id, and a cache keyed by
 * thread, uid and gid. The two cache tests share `CountingReader`, which returns `groups_now` and
 * counts its calls in `reads`. Each cache test resets `reads` first, and passes explicit times so
 * that no real clock is involved.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/mount/GroupsCache.h"
#include "tools/mount/RequesterGroups.h"

namespace {

using Groups = std::vector<gid_t>;

TEST(RequesterGroupsTest, GroupsLineOfAStatusFile) {
  struct Case {
    const char* status;
    Groups groups;
  };
  // The whole line is rejected, giving no groups, if it has a non-numeric token, a value one past
  // the largest 32-bit number, or no final newline. A Groups line with no line before it also
  // gives none.
  const Case cases[] = {
      {"Name:\tsh\nUid:\t0\t0\t0\t0\nGroups:\t4 24 27 4294967294 \nNSpid:\t9\n",
       {4, 24, 27, 4294967294u}},
      {"Name:\tsh\nGroups:\t\nNSpid:\t9\n", {}},
      {"Name:\tsh\nGroups:\t7\n", {7}},
      {"Name:\tsh\nNSpid:\t9\n", {}},
      {"Name:\tsh\nGroups:\t7 x8\n", {}},
      {"Name:\tsh\nGroups:\t7 4294967296\n", {}},
      {"Name:\tsh\nGroups:\t7", {}},
      {"Groups:\t7\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseStatusGroups(c.status), c.groups) << c.status;
}

TEST(RequesterGroupsTest, ReadsTheGroupsOfALiveThread) {
  Groups own(getgroups(0, nullptr));
  // The first call gives only the count. The second fills the vector, and its result trims it to
  // what was written.
  own.resize(getgroups(own.size(), own.data()));
  EXPECT_EQ(RequesterGroups(gettid()), own);
  // Neither 0 nor -1 names a thread, so both read as no groups.
  EXPECT_EQ(RequesterGroups(0), Groups{});
  EXPECT_EQ(RequesterGroups(-1), Groups{});
}

int reads = 0;
Groups groups_now = {1};
Groups CountingReader(pid_t) {
  ++reads;
  return groups_now;
}

TEST(GroupsCacheTest, KeepsGroupsPerThreadUidAndGidForTheirLifetime) {
  using std::chrono::milliseconds;
  reads = 0;
  GroupsCache cache(CountingReader, milliseconds(100), 3);
  const GroupsCache::Clock::time_point start{};
  EXPECT_EQ(cache.Get(10, 1000, 1000, start), Groups{1});
  groups_now = {2};
  EXPECT_EQ(cache.Get(10, 1000, 1000, start + milliseconds(99)), Groups{1}) << "within lifetime";
  EXPECT_EQ(reads, 1);
  // At exactly 100 ms the entry counts as expired, so the lifetime excludes its end.
  EXPECT_EQ(cache.Get(10, 1000, 1000, start + milliseconds(100)), Groups{2}) << "expired";
  EXPECT_EQ(cache.Get(10, 1001, 1000, start + milliseconds(100)), Groups{2}) << "another uid";
  EXPECT_EQ(cache.Get(10, 1000, 1001, start + milliseconds(100)), Groups{2}) << "another gid";
  EXPECT_EQ(cache.Get(11, 1000, 1000, start + milliseconds(100)), Groups{2}) << "another thread";
  // One read at the start, then one each for the expired entry and the three differing keys: 1 + 4
  // = 5.
  EXPECT_EQ(reads, 5);
}

TEST(GroupsCacheTest, AFullCacheDropsExpiredEntriesFirst) {
  using std::chrono::milliseconds;
  reads = 0;
  GroupsCache cache(CountingReader, milliseconds(100), 3);
  const GroupsCache::Clock::time_point start{};
  cache.Get(1, 1000, 1000, start);
  cache.Get(2, 1000, 1000, start + milliseconds(60));
  cache.Get(3, 1000, 1000, start + milliseconds(60));
  // The cache holds 3 entries and is full here. Thread 1's entry, 120 ms old, has expired and is
  // the one dropped, while threads 2 and 3, 60 ms old, stay.
  cache.Get(4, 1000, 1000, start + milliseconds(120));
  EXPECT_EQ(reads, 4);
  cache.Get(2, 1000, 1000, start + milliseconds(120));
  cache.Get(3, 1000, 1000, start + milliseconds(120));
  EXPECT_EQ(reads, 4) << "the fresh entries stayed";
  // Thread 1 was dropped, so it is read again.
  cache.Get(1, 1000, 1000, start + milliseconds(120));
  EXPECT_EQ(reads, 5);
}

}  // namespace
