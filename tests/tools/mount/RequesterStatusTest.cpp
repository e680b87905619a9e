#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "HangLimit.h"
#include "tools/mount/RequesterStatus.h"
#include "tools/mount/RequesterStatusCache.h"

namespace {

using Groups = std::vector<gid_t>;

constexpr const char* kUsual =
    "Name:\tsh\nUid:\t1001\t1002\t1003\t1004\nGid:\t2001\t2002\t2003\t2004\n"
    "Groups:\t4 24 27 4294967294 \nCapInh:\t0000000000000000\nCapEff:\t000001ffffffffff\n";

TEST(RequesterStatusTest, FieldsOfAStatusFile) {
  const auto usual = ParseThreadStatus(kUsual);
  ASSERT_TRUE(usual);
  EXPECT_EQ(usual->fs_uid, 1004u) << "the file-system uid, the last of four";
  EXPECT_EQ(usual->fs_gid, 2004u);
  EXPECT_EQ(usual->privileges.groups, (Groups{4, 24, 27, 4294967294u}));
  EXPECT_EQ(usual->privileges.capabilities, 0x1ffffffffffu);

  const auto no_groups = ParseThreadStatus(
      "Name:\tsh\nUid:\t1\t1\t1\t1\nGid:\t2\t2\t2\t2\nGroups:\t\nCapEff:\t0000000000000004\n");
  ASSERT_TRUE(no_groups);
  EXPECT_EQ(no_groups->privileges, (RequesterPrivileges{{}, 4}));

  const char* const malformed[] = {
      "Name:\tsh\nGid:\t2\t2\t2\t2\nGroups:\t7\nCapEff:\t0\n",
      "Name:\tsh\nUid:\t1\t1\t1\nGid:\t2\t2\t2\t2\nGroups:\t7\nCapEff:\t0\n",
      "Name:\tsh\nUid:\t1\t1\t1\t1\nGid:\t2\t2\t2\t2\nGroups:\t7 x8\nCapEff:\t0\n",
      "Name:\tsh\nUid:\t1\t1\t1\t1\nGid:\t2\t2\t2\t2\nGroups:\t7 4294967296\nCapEff:\t0\n",
      "Name:\tsh\nUid:\t1\t1\t1\t1\nGid:\t2\t2\t2\t2\nGroups:\t7\nCapEff:\tz\n",
      "Name:\tsh\nUid:\t1\t1\t1\t1\nGid:\t2\t2\t2\t2\nGroups:\t7\n",
      "Name:\tsh\nUid:\t1\t1\t1\t1\nGid:\t2\t2\t2\t2\nGroups:\t7\nCapEff:\t0",
      "Uid:\t1\t1\t1\t1\nGid:\t2\t2\t2\t2\nGroups:\t7\nCapEff:\t0\n",
  };
  for (const char* status : malformed) EXPECT_FALSE(ParseThreadStatus(status)) << status;
}

// A status is taken only from a thread whose file-system ids are those the
// request came with: another thread that took a reused id, or one that
// changed its ids since, lends nothing.
TEST(RequesterStatusTest, PrivilegesOfALiveThreadWithTheRequestsIds) {
  PrepareStatusReads();
  Groups own(getgroups(0, nullptr));
  own.resize(getgroups(own.size(), own.data()));
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  RequesterPrivileges privileges;
  ASSERT_EQ(ReadRequesterPrivileges(tid, geteuid(), getegid(), privileges), 0);
  EXPECT_EQ(privileges.groups, own);
  if (geteuid() == 0) {
    EXPECT_NE(privileges.capabilities, 0u);
  }
  for (auto [uid, gid] : {std::pair{geteuid() + 1, getegid()}, {geteuid(), getegid() + 1}}) {
    EXPECT_EQ(ReadRequesterPrivileges(tid, uid, gid, privileges), 0);
    EXPECT_EQ(privileges, RequesterPrivileges{});
  }
  pid_t ended = 0;
  std::thread([&] { ended = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
  // A joined thread may linger in /proc for a moment, its status still
  // readable: the kernel wakes the joiner before it has let the thread go.
  const std::string lingering = "/proc/self/task/" + std::to_string(ended);
  HoldsBeforeHangLimit([&] { return access(lingering.c_str(), F_OK) != 0; });
  for (pid_t gone : {ended, 0, -1}) {
    EXPECT_EQ(ReadRequesterPrivileges(gone, geteuid(), getegid(), privileges), 0);
    EXPECT_EQ(privileges, RequesterPrivileges{});
  }
}

int reads = 0;
int error_now = 0;
RequesterPrivileges privileges_now;
int CountingReader(pid_t, uid_t, gid_t, RequesterPrivileges& privileges) {
  ++reads;
  privileges = privileges_now;
  return error_now;
}

using Privileges = RequesterPrivileges;
using std::chrono::milliseconds;

// A cache of 3 entries that live 100 ms, over a reader that counts its reads.
class RequesterStatusCacheTest : public ::testing::Test {
 protected:
  RequesterStatusCacheTest() {
    reads = 0;
    error_now = 0;
    privileges_now = {{1}, 0};
  }

  // The error, and the privileges got for the thread at `at` after the start.
  std::pair<int, Privileges> Get(pid_t tid, uid_t uid, gid_t gid, milliseconds at) {
    Privileges got;
    const int error = cache.Get(tid, uid, gid, RequesterStatusCache::Clock::time_point{} + at, got);
    return {error, got};
  }
  Privileges Got(pid_t tid, uid_t uid, gid_t gid, milliseconds at) {
    auto [error, got] = Get(tid, uid, gid, at);
    EXPECT_EQ(error, 0);
    return got;
  }

  RequesterStatusCache cache{CountingReader, milliseconds(100), 3};
};

TEST_F(RequesterStatusCacheTest, KeepsStatusesPerThreadUidAndGidForTheirLifetime) {
  EXPECT_EQ(Got(10, 1000, 1000, milliseconds(0)), (Privileges{{1}, 0}));
  privileges_now = {{2}, 4};
  EXPECT_EQ(Got(10, 1000, 1000, milliseconds(99)), (Privileges{{1}, 0})) << "within lifetime";
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(Got(10, 1000, 1000, milliseconds(100)), (Privileges{{2}, 4})) << "expired";
  EXPECT_EQ(Got(10, 1001, 1000, milliseconds(100)), (Privileges{{2}, 4})) << "another uid";
  EXPECT_EQ(Got(10, 1000, 1001, milliseconds(100)), (Privileges{{2}, 4})) << "another gid";
  EXPECT_EQ(Got(11, 1000, 1000, milliseconds(100)), (Privileges{{2}, 4})) << "another thread";
  EXPECT_EQ(reads, 5);
}

// A daemon short of descriptors cannot tell a requester's groups: the
// request fails, and the next one reads them again.
TEST_F(RequesterStatusCacheTest, KeepsNothingForAFailedRead) {
  error_now = EMFILE;
  EXPECT_EQ(Get(10, 1000, 1000, milliseconds(0)).first, EMFILE);
  error_now = 0;
  privileges_now = {{3}, 0};
  EXPECT_EQ(Got(10, 1000, 1000, milliseconds(1)), (Privileges{{3}, 0}));
  EXPECT_EQ(reads, 2);
}

TEST_F(RequesterStatusCacheTest, AFullCacheDropsExpiredEntriesFirst) {
  Got(1, 1000, 1000, milliseconds(0));
  Got(2, 1000, 1000, milliseconds(60));
  Got(3, 1000, 1000, milliseconds(60));
  Got(4, 1000, 1000, milliseconds(120));
  EXPECT_EQ(reads, 4);
  Got(2, 1000, 1000, milliseconds(120));
  Got(3, 1000, 1000, milliseconds(120));
  EXPECT_EQ(reads, 4) << "the fresh entries stayed";
  Got(1, 1000, 1000, milliseconds(120));
  EXPECT_EQ(reads, 5);
}

}  // namespace
