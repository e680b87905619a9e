#include "tools/mount/Trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct DescriptorCase {
  const char* name;
  bool null;
  // Opens the descriptor to look at; -1 stands for a closed one.
  int (*open)();
};

int OpenNull() {
  return open("/dev/null", O_WRONLY);
}
int OpenZero() {
  return open("/dev/zero", O_WRONLY);
}
int OpenRegularFile() {
  char path[] = "/tmp/tamo-trace-XXXXXX";
  const int descriptor = mkstemp(path);
  unlink(path);
  return descriptor;
}
int OpenPipe() {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  close(ends[0]);
  return ends[1];
}
int Closed() {
  return -1;
}

class IsNullDeviceTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(IsNullDeviceTest, TellsTheNullDeviceFromEverythingElse) {
  const DescriptorCase& c = GetParam();
  const int descriptor = c.open();
  if (c.open != Closed) {
    ASSERT_GE(descriptor, 0) << c.name;
  }
  EXPECT_EQ(IsNullDevice(descriptor), c.null) << c.name;
  if (descriptor >= 0) close(descriptor);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, IsNullDeviceTest,
                         ::testing::Values(DescriptorCase{"/dev/null", true, OpenNull},
                                           DescriptorCase{"/dev/zero", false, OpenZero},
                                           DescriptorCase{"regular file", false, OpenRegularFile},
                                           DescriptorCase{"pipe", false, OpenPipe},
                                           DescriptorCase{"closed", false, Closed}));

}  // namespace
