#pragma once

// Small helpers shared by the tests that use a real mount.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "MountedTree.h"

// A test with a fresh mount; with allow_other for tests that act as other users.
template <bool AllowOther>
class MountFixture : public ::testing::Test {
 protected:
  MountFixture() : tree(Options()) {}
  explicit MountFixture(const MountOptions& options) : tree(options) {}
  void SetUp() override { ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root(); }

  static MountOptions Options() {
    MountOptions options;
    options.allow_other = AllowOther;
    return options;
  }

  MountedTree tree;
};
using MountTest = MountFixture<false>;
using SharedMountTest = MountFixture<true>;

// A test with a fresh mount whose options come from the test's parameter.
template <typename Param, MountOptions (*OptionsFor)(Param)>
class ParamMountFixture : public ::testing::TestWithParam<Param> {
 protected:
  ParamMountFixture() : tree(OptionsFor(this->GetParam())) {}
  void SetUp() override { ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root(); }

  MountedTree tree;
};

// LD_PRELOAD for a daemon that loads the recorder of its control calls and
// syncs (it writes to the file named by TAMO_CTL_RECORD).
inline std::string RecorderPreload() {
  std::string preload = TAMO_CTL_RECORDER_LIB;
#ifdef TAMO_PRELOAD_RUNTIME
  preload = std::string(TAMO_PRELOAD_RUNTIME) + ":" + preload;
#endif
  return preload;
}

// 0 when the call succeeded, else its errno.
inline int ErrorOf(long result) {
  return result == -1 ? errno : 0;
}

inline struct stat HostStat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}
