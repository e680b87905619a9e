/*
 * Tests OpenFilesMap, which gives each pair of requesting user and path a reference-counted
 * handle, through a fixture that injects a per-thread requester, a captured log and a close
 * function that only counts calls per handle. Each test checks results, logged lines and close
 * counts together. The lock test swaps in a close or log function that blocks until another thread
 * has used the map, and the last test drives one path from eight threads at once.
 */
#include "tools/mount/OpenFilesMap.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HangLimit.h"

namespace {

// The requester of the calling thread, as the map's tests choose it.
thread_local std::optional<uid_t> test_requester = 1000;
// The map asks this for each key; nullopt stands for an unknown requester and is logged as -1.
std::optional<uid_t> TestRequester() {
  return test_requester;
}

// The map's log lines, one per line, as the trace would write them.
std::mutex captured_mutex;
// Shared by every map in this file and guarded by captured_mutex, since the map logs from several
// threads.
std::string captured;
void CaptureLine(std::string_view line) {
  std::lock_guard lock(captured_mutex);
  captured.append(line);
  captured.push_back('\n');
}

// Counts what the map closes instead of closing descriptors.
constexpr int kMaxHandle = 1 << 16;
// Indexed by handle, so handles must stay below kMaxHandle; the concurrent test uses at most 8 ×
// 2000 = 16000 handles, well under 65536.
std::atomic<int> close_counts[kMaxHandle];
int CountingClose(int handle) {
  // Reports a successful close without touching any real descriptor.
  close_counts[handle].fetch_add(1);
  return 0;
}

class OpenFilesMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counts are global, so each test starts from zero; the requester is reset because tests
    // change it.
    for (auto& count : close_counts) count = 0;
    test_requester = 1000;
    map.SetCloseFunction(CountingClose);
  }

  // Runs the step and gives back what it logged.
  template <typename Step>
  static std::string Output(Step step) {
    {
      // Cleared and later read under the lock, so only the step's own lines come back.
      std::lock_guard lock(captured_mutex);
      captured.clear();
    }
    step();
    std::lock_guard lock(captured_mutex);
    return captured;
  }

  // Built before SetUp runs, so SetUp's close function replaces the default one for each test.
  OpenFilesMap map{TestRequester, CaptureLine};
};

TEST_F(OpenFilesMapTest, OnePairPerHandleAndOneHandlePerPairOfUserAndPath) {
  EXPECT_TRUE(map.AddMapping("/a", 5, O_WRONLY, true));
  EXPECT_FALSE(map.AddMapping("/a", 6, O_WRONLY, true)) << "pair taken";
  EXPECT_FALSE(map.AddMapping("/b", 5, O_WRONLY, true)) << "handle taken";
  test_requester = 1001;
  EXPECT_TRUE(map.AddMapping("/a", 6, O_WRONLY, true)) << "another user's pair";
  // Lookups go by the calling thread's requester, so one path gives each user its own handle.
  EXPECT_EQ(map.GetMapping("/a"), 6);
  test_requester = 1000;
  EXPECT_EQ(map.GetMapping("/a"), 5);
  EXPECT_EQ(map.GetMapping("/b"), -1);

  // A negative handle, an empty path and a null path are all refused.
  EXPECT_FALSE(map.AddMapping("/c", -1, O_WRONLY, true));
  EXPECT_FALSE(map.AddMapping("", 7, O_WRONLY, true));
  EXPECT_FALSE(map.AddMapping(nullptr, 7, O_WRONLY, true));
  EXPECT_FALSE(map.RemoveMapping(-1));
  EXPECT_FALSE(map.RemoveMapping(99));
  // TrackHandle gives the handle back on success and -1 when the pair is taken, here by handle 7.
  EXPECT_EQ(map.TrackHandle("/c", 7, O_RDONLY, 2), 7);
  EXPECT_EQ(map.TrackHandle("/c", 8, O_RDONLY, 2), -1);
  EXPECT_EQ(map.ReleaseHandle(99), -1);
}

TEST_F(OpenFilesMapTest, LastReferenceClosesOnceAndEveryStepIsLogged) {
  std::string log = Output([&] {
    ASSERT_TRUE(map.AddMapping("/a", 5, O_WRONLY, true));
    ASSERT_EQ(map.GetMapping("/a"), 5);
    ASSERT_EQ(map.GetMapping("/a"), 5);
    // The two lookups added references, so three releases are needed; only the third, at refcount
    // zero, closes.
    EXPECT_EQ(map.ReleaseHandle(5), 5);
    EXPECT_EQ(map.ReleaseHandle(5), 5);
    EXPECT_EQ(close_counts[5], 0);
    EXPECT_EQ(map.ReleaseHandle(5), 5);
  });
  // Each lookup by path writes a "Returning pair" line of uid and path run together; releases by
  // handle log under the RemoveMapping name.
  EXPECT_EQ(log,
            "Returning pair 1000/a\n"
            "OpenFilesMap::AddMapping Injected mapping /a to 5 refcount 1\n"
            "Returning pair 1000/a\n"
            "OpenFilesMap::GetMapping uid 1000 found /a handle 5 refcount 2\n"
            "Returning pair 1000/a\n"
            "OpenFilesMap::GetMapping uid 1000 found /a handle 5 refcount 3\n"
            "OpenFilesMap::RemoveMapping found mapping /a uid 1000 to 5 refcount now 2\n"
            "OpenFilesMap::RemoveMapping found mapping /a uid 1000 to 5 refcount now 1\n"
            "OpenFilesMap::RemoveMapping close /a uid 1000 handle 5\n");
  EXPECT_EQ(close_counts[5], 1);
  EXPECT_EQ(map.ReleaseHandle(5), -1) << "gone with its last reference";
  EXPECT_EQ(map.GetMapping("/a"), -1);
  EXPECT_TRUE(map.AddMapping("/a", 5, O_WRONLY, true)) << "pair and handle free again";
}

TEST_F(OpenFilesMapTest, RefusalsAndMissesWriteOnlyTheKeyLine) {
  ASSERT_TRUE(map.AddMapping("/a", 5, O_WRONLY, true));
  EXPECT_EQ(Output([&] { EXPECT_EQ(map.GetMapping("/none"), -1); }), "Returning pair 1000/none\n");
  EXPECT_EQ(Output([&] { EXPECT_FALSE(map.AddMapping("/a", 6, 0, true)); }),
            "Returning pair 1000/a\n");
  // A taken handle is refused before any key is built, so nothing is logged.
  EXPECT_EQ(Output([&] { EXPECT_FALSE(map.AddMapping("/b", 5, 0, true)); }), "");
  test_requester = std::nullopt;
  EXPECT_EQ(Output([&] { EXPECT_EQ(map.GetMapping("/a"), -1); }), "Returning pair -1/a\n");
  test_requester = 4294967294u;
  // A large uid prints as an unsigned number and matches no entry of user 1000.
  EXPECT_EQ(Output([&] { EXPECT_EQ(map.GetMapping("/a"), -1); }), "Returning pair 4294967294/a\n");
}

TEST_F(OpenFilesMapTest, HandleRegisteredWithoutCloseIsErasedButLeftOpen) {
  // The false last argument registers a handle that the map must not close.
  ASSERT_TRUE(map.AddMapping("/a", 5, O_WRONLY, false));
  EXPECT_EQ(Output([&] { EXPECT_TRUE(map.RemoveMapping(5)); }),
            "OpenFilesMap::RemoveMapping erase but NOT close /a uid 1000 handle 5\n");
  EXPECT_EQ(close_counts[5], 0);

  ASSERT_TRUE(map.AddMapping("/a", 6, O_WRONLY, false));
  ASSERT_EQ(map.GetMapping("/a"), 6);
  EXPECT_TRUE(map.CloseMapping(6)) << "marks it for closing and drops one reference";
  EXPECT_EQ(close_counts[6], 0);
  // The last reference goes, and since CloseMapping marked the handle it is closed now; the second
  // call finds no entry.
  EXPECT_EQ(map.ReleasePath("/a"), 0);
  EXPECT_EQ(close_counts[6], 1);
  EXPECT_EQ(map.ReleasePath("/a"), -1);
  EXPECT_FALSE(map.CloseMapping(6));
}

TEST_F(OpenFilesMapTest, FindHandleWithModeKeepsAReferenceOnlyOnAMatch) {
  ASSERT_TRUE(map.AddMapping("/rw", 5, O_RDWR, true));
  ASSERT_TRUE(map.AddMapping("/w", 6, O_WRONLY | O_APPEND, true));
  // The arguments 3 and 1 match the O_WRONLY | O_APPEND entry but not the O_RDWR one or a missing
  // path; a miss takes no reference.
  EXPECT_EQ(map.FindHandleWithMode("/rw", 3, 1), -1);
  EXPECT_EQ(map.FindHandleWithMode("/none", 3, 1), -1);
  EXPECT_EQ(map.FindHandleWithMode("/w", 3, 1), 6);
  EXPECT_EQ(map.GetMode(6), O_WRONLY | O_APPEND);
  EXPECT_EQ(map.GetMode(7), -1);

  // The registering reference alone is left on /rw, two on /w.
  EXPECT_EQ(map.ReleaseHandle(5), 5);
  EXPECT_EQ(close_counts[5], 1);
  EXPECT_EQ(map.ReleaseHandle(6), 6);
  EXPECT_EQ(close_counts[6], 0);
  EXPECT_EQ(map.ReleaseHandle(6), 6);
  EXPECT_EQ(close_counts[6], 1);
}

TEST_F(OpenFilesMapTest, NullCloseFunctionRestoresClose) {
  // With nullptr the map uses the real close, so the descriptor is closed and fcntl fails with
  // EBADF.
  map.SetCloseFunction(nullptr);
  const int handle = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(handle, 0);
  ASSERT_TRUE(map.AddMapping("/dev/null", handle, O_WRONLY, true));
  EXPECT_TRUE(map.RemoveMapping(handle));
  EXPECT_EQ(::fcntl(handle, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// A close or a log line that takes long (a slow file system, a standard
// output nobody reads) must not keep other threads out of the map. Each
// blocker waits, bounded, for another thread to use the map meanwhile.
std::atomic<bool> other_thread_got_through{false};
bool WaitForOtherThread() {
  // False means no other thread got through before the hang limit.
  return HoldsBeforeHangLimit([] { return other_thread_got_through.load(); });
}
std::atomic<bool> blocked_close_saw_other{false};
int BlockingClose(int) {
  blocked_close_saw_other = WaitForOtherThread();
  return 0;
}
std::atomic<bool> blocked_log_saw_other{false};
void BlockingLog(std::string_view line) {
  // Blocks only on the line about closing, so the earlier lines of the removal do not stall.
  if (line.find("close") != std::string_view::npos) blocked_log_saw_other = WaitForOtherThread();
}

TEST(OpenFilesMapLockTest, SlowClosesAndLogLinesDoNotHoldOthersUp) {
  struct Case {
    const char* name;
    OpenFilesMap::CloseFunction close;
    OpenFilesMap::LogFunction log;
    std::atomic<bool>& saw_other;
  };
  // Each case makes one callback block and keeps the other harmless.
  const Case cases[] = {{"slow close", BlockingClose, CaptureLine, blocked_close_saw_other},
                        {"slow log", CountingClose, BlockingLog, blocked_log_saw_other}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFilesMap map(TestRequester, c.log);
    map.SetCloseFunction(c.close);
    other_thread_got_through = false;
    c.saw_other = false;
    ASSERT_TRUE(map.AddMapping("/released", 5, O_WRONLY, true));
    ASSERT_TRUE(map.AddMapping("/other", 6, O_WRONLY, true));
    // The releaser blocks in a callback until the flag is set, and the flag is set only after
    // FindHandle returns here, so the map must not hold its lock across either callback.
    std::thread releaser([&] { EXPECT_TRUE(map.RemoveMapping(5)); });
    // Until the releaser has erased its entry, the lookup may come first.
    while (map.GetMode(5) != -1) std::this_thread::yield();
    EXPECT_EQ(map.FindHandle("/other"), 6);
    other_thread_got_through = true;
    releaser.join();
    EXPECT_TRUE(c.saw_other) << "the lookup waited for the releasing thread";
  }
}

// Many threads open, share and release one path as the mount does: find the
// user's handle, else register a new one (a duplicate is closed by the
// opener). Every handle must be closed exactly once, and never while a
// thread still holds a reference on it.
TEST_F(OpenFilesMapTest, ConcurrentOpensOfOnePathCloseEachHandleOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> next_handle{1};
  std::atomic<int> used_after_close{0};
  std::atomic<int> untracked_closes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads act as user 1000 and odd ones as 1001, so two pairs on the same path compete.
      test_requester = 1000 + t % 2;
      for (int round = 0; round < kRounds; ++round) {
        // A found handle gains a reference, which the ReleaseHandle at the end of the round gives
        // back.
        int handle = map.FindHandle("/shared");
        if (handle == -1) {
          // Handles are never reused, so each close count tells about exactly one handle.
          handle = next_handle.fetch_add(1);
          // A refused track means another thread registered the pair first; the opener drops its
          // fresh handle and counts that instead of calling close.
          if (map.TrackHandle("/shared", handle, O_WRONLY, 1) == -1) {
            untracked_closes.fetch_add(1);
            continue;
          }
        }
        // A nonzero count here means the map closed a handle this thread still holds.
        if (close_counts[handle] != 0) used_after_close.fetch_add(1);
        EXPECT_EQ(map.ReleaseHandle(handle), handle);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(used_after_close, 0);
  const int handles = next_handle - 1;
  int closed = 0;
  for (int handle = 1; handle <= handles; ++handle) {
    EXPECT_LE(close_counts[handle], 1) << "handle " << handle;
    closed += close_counts[handle];
  }
  // Every handle made is either closed once by the map or dropped by its opener, so the two sums
  // must match.
  EXPECT_EQ(closed + untracked_closes, handles);
  // Every reference was released, so user 1000, the main thread's requester, has no entry left.
  EXPECT_EQ(map.GetMapping("/shared"), -1);
}

}  // namespace
