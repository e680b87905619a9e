#include "tools/mount/UserDescriptorShare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr uid_t kUser = 1001;
constexpr uid_t kOther = 1002;

TEST(UserDescriptorShareTest, EachUserHoldsItsOwnShareUntilItsDescriptorsGo) {
  UserDescriptorShare share(2);
  ASSERT_TRUE(share.Take(kUser));
  share.Hold(10, kUser);
  ASSERT_TRUE(share.Take(kUser));
  share.Hold(11, kUser);
  EXPECT_FALSE(share.Take(kUser)) << "at its share";
  EXPECT_TRUE(share.Take(kOther)) << "another user's share is its own";
  share.GiveBack(kOther);
  EXPECT_EQ(share.HeldBy(kOther), 0u);

  share.Forget(12);  // never held for anyone
  share.Forget(10);
  EXPECT_EQ(share.HeldBy(kUser), 1u);
  share.Forget(10);  // once only
  EXPECT_EQ(share.HeldBy(kUser), 1u);
  EXPECT_TRUE(share.Take(kUser));
  share.GiveBack(kUser);
  share.Forget(11);
  EXPECT_EQ(share.HeldBy(kUser), 0u);

  share.SetPerUser(3);
  for (int held = 0; held < 3; ++held) EXPECT_TRUE(share.Take(kUser));
  EXPECT_FALSE(share.Take(kUser));
}

// Opens and closes on many threads at once: no user ever holds more than its
// share, and every part given back is counted back.
TEST(UserDescriptorShareTest, ThreadsTakingAndGivingBackKeepTheCountExact) {
  constexpr size_t kShare = 3;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  UserDescriptorShare share(kShare);
  std::atomic<bool> over_share{false};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      const uid_t uid = thread % 2 == 0 ? kUser : kOther;
      for (int round = 0; round < kRounds; ++round) {
        if (!share.Take(uid)) continue;
        if (share.HeldBy(uid) > kShare) over_share = true;
        if (round % 3 == 0) {
          share.GiveBack(uid);
          continue;
        }
        // Numbers no other thread uses at the same time, as the kernel's are.
        const int descriptor = thread * kRounds + round;
        share.Hold(descriptor, uid);
        share.Forget(descriptor);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(over_share);
  EXPECT_EQ(share.HeldBy(kUser), 0u);
  EXPECT_EQ(share.HeldBy(kOther), 0u);
}

}  // namespace
