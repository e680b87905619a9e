#include "tools/mount/Trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "MountTestSupport.h"
#include "tools/mount/TraceQueue.h"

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

std::string NumberedLine(int number) {
  return "line " + std::to_string(number) + " of the trace";
}

// Everything from the descriptor until its end, read on a thread of its own.
class Drain {
 public:
  explicit Drain(int descriptor)
      : reader([this, descriptor] {
          char buffer[65536];
          ssize_t count;
          while ((count = read(descriptor, buffer, sizeof buffer)) > 0) text.append(buffer, count);
        }) {}
  std::string Finish() {
    reader.join();
    return text;
  }

 private:
  std::string text;
  std::thread reader;
};

TEST(TraceQueueTest, WritesEveryLineInOrder) {
  const int output = memfd_create("trace", 0);
  ASSERT_GE(output, 0);
  std::string expected;
  {
    TraceQueue queue(output, 1 << 20);
    for (int number = 0; number < 5000; ++number) {
      queue.Add(NumberedLine(number));
      expected += NumberedLine(number) + "\n";
    }
    EXPECT_TRUE(queue.Flush(std::chrono::seconds(30)));
  }
  std::string written(expected.size() + 1, '\0');
  written.resize(std::max<ssize_t>(pread(output, written.data(), written.size(), 0), 0));
  EXPECT_EQ(written, expected);
  close(output);
}

// Nobody reads the pipe: adding never waits, what does not fit in the
// backlog is dropped and counted, and all of it shows once the pipe is read.
TEST(TraceQueueTest, AnOutputNobodyReadsNeverHoldsUpWhoAddsLines) {
  constexpr int kLines = 20000;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  auto queue = std::make_unique<TraceQueue>(ends[1], 64 << 10);
  for (int number = 0; number < kLines; ++number) queue->Add(NumberedLine(number));
  EXPECT_FALSE(queue->Flush(std::chrono::milliseconds(50))) << "the pipe took everything";

  Drain drain(ends[0]);
  EXPECT_TRUE(queue->Flush(std::chrono::seconds(30)));
  queue.reset();
  close(ends[1]);
  std::istringstream written(drain.Finish());
  close(ends[0]);

  // Kept lines keep their order; each notice counts the lines dropped since
  // the last batch the output took.
  int kept = 0;
  int dropped = 0;
  int last = -1;
  for (std::string line; std::getline(written, line);) {
    int count = 0;
    if (std::sscanf(line.c_str(),
                    "tamo-mount: %d trace lines dropped: standard output was not taken",
                    &count) == 1) {
      dropped += count;
      continue;
    }
    int number = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "line %d of the trace", &number), 1) << line;
    ASSERT_GT(number, last) << "out of order";
    last = number;
    ++kept;
  }
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(kept + dropped, kLines);
}

// The daemon traces every lookup of the handle map; with its standard output
// on a pipe that nobody reads, the mount must go on serving, and the lines
// must all be there once somebody reads.
TEST(MountTraceTest, AStandardOutputNobodyReadsDoesNotStopTheMount) {
  constexpr int kStats = 3000;
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  MountOptions options;
  options.output_descriptor = ends[1];
  MountedTree tree(options);
  close(ends[1]);
  ASSERT_TRUE(tree.mounted());
  WriteFile(tree.host("f"), "x");

  // In a child, so that a mount that stops serving fails the test instead of hanging it.
  const pid_t child = fork();
  if (child == 0) {
    struct stat st;
    for (int i = 0; i < kStats; ++i) {
      if (stat(tree.via("f").c_str(), &st) != 0) _exit(1);
    }
    _exit(0);
  }
  // A child stuck in a request cannot be killed: it is let go by reading
  // the pipe, whether the stats finished or not.
  int status = 0;
  const bool finished = HoldsBeforeHangLimit([&] { return waitpid(child, &status, WNOHANG) == child; });
  Drain drain(ends[0]);
  if (!finished) waitpid(child, &status, 0);
  EXPECT_TRUE(finished && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the stats did not finish while nobody read the daemon's standard output";

  EXPECT_EQ(tree.Unmount(), 0);
  const std::string output = drain.Finish();
  close(ends[0]);
  const std::string lookup = "Returning pair 0" + tree.host("f") + "\n";
  int lookups = 0;
  for (size_t at = output.find(lookup); at != std::string::npos; at = output.find(lookup, at + 1)) {
    ++lookups;
  }
  EXPECT_GE(lookups, kStats);
  EXPECT_EQ(output.find("dropped"), std::string::npos);
}

}  // namespace
