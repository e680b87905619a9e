// Reads and writes through the mount: direct transfers of aligned buffers,
// mapped pages of a direct file, open flags changed after the open, and how
// many host writes a large write takes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MountTestSupport.h"

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// Bytes that differ from block to block and from seed to seed.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i / 509 + seed * 131 + i % 7) & 0xff);
  return bytes;
}

// Sizes below, at and above the largest write the kernel hands the daemon
// (it splits that one), at aligned offsets, over and beyond earlier data.
TEST_F(MountTest, DirectTransfersOfAlignedBlocksReachTheHost) {
  const struct {
    size_t offset;
    size_t size;
  } writes[] = {
      {0, kDirectBlock}, {3 * kDirectBlock, 128 * kKiB}, {kDirectBlock, kMiB + kDirectBlock}};
  const int via = open(tree.via("direct").c_str(), O_RDWR | O_CREAT | O_DIRECT, 0644);
  ASSERT_NE(via, -1) << strerror(errno);
  std::string expected;
  unsigned seed = 1;
  for (const auto& w : writes) {
    SCOPED_TRACE(std::to_string(w.size) + " bytes at " + std::to_string(w.offset));
    const std::string bytes = Pattern(w.size, seed++);
    const auto aligned = AlignedCopy(bytes, w.size);
    EXPECT_EQ(pwrite(via, aligned.get(), w.size, w.offset), ssize_t(w.size)) << strerror(errno);
    if (expected.size() < w.offset + w.size) expected.resize(w.offset + w.size, '\0');
    expected.replace(w.offset, w.size, bytes);
  }
  EXPECT_TRUE(ReadFile(tree.host("direct")) == expected) << "the host file differs";

  // Read back whole, and from the last block on, where the file ends early.
  const size_t capacity = expected.size() + kDirectBlock;
  const auto read_back = AlignedCopy("", capacity);
  EXPECT_EQ(pread(via, read_back.get(), capacity, 0), ssize_t(expected.size()));
  EXPECT_TRUE(std::string(read_back.get(), expected.size()) == expected) << "read back differs";
  const size_t last = expected.size() - kDirectBlock;
  EXPECT_EQ(pread(via, read_back.get(), capacity, last), ssize_t(kDirectBlock));
  EXPECT_TRUE(std::string(read_back.get(), kDirectBlock) == expected.substr(last))
      << "the last block differs";

  // What the host refuses stays refused: a direct write at an unaligned offset.
  const int host = open(tree.host("direct").c_str(), O_RDWR | O_DIRECT);
  ASSERT_NE(host, -1);
  const auto block = AlignedCopy(Pattern(kDirectBlock, 9), kDirectBlock);
  EXPECT_EQ(ErrorOf(pwrite(via, block.get(), kDirectBlock, 100)),
            ErrorOf(pwrite(host, block.get(), kDirectBlock, 100)));
  close(host);
  close(via);
  EXPECT_TRUE(ReadFile(tree.host("direct")) == expected) << "the refused write changed the file";
}

// A mapped file's pages reach the daemon as the kernel's own reads and
// write-backs, without the O_DIRECT of the open file they go through: they
// must still pass to its direct host descriptor, as they do on the host. The
// file ends in a whole block, as direct transfers need, or beyond one.
TEST_F(MountTest, MappedPagesOfADirectFileReachTheHost) {
  for (const size_t size : {2 * kDirectBlock, 2 * kDirectBlock + 100}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const std::string name = "mapped" + std::to_string(size);
    WriteFile(tree.host(name), Pattern(size, 1));
    std::string expected = Pattern(size, 1);
    const int fd = open(tree.via(name).c_str(), O_RDWR | O_DIRECT);
    ASSERT_NE(fd, -1) << strerror(errno);
    const std::string block = Pattern(kDirectBlock, 2);
    const auto aligned = AlignedCopy(block, kDirectBlock);
    EXPECT_EQ(pwrite(fd, aligned.get(), kDirectBlock, 0), ssize_t(kDirectBlock));
    expected.replace(0, kDirectBlock, block);
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED) << strerror(errno);
    char* bytes = static_cast<char*>(map);
    EXPECT_TRUE(std::string(bytes, size) == expected) << "the mapped pages differ";
    bytes[1] ^= 1;
    bytes[size - 1] ^= 1;
    expected[1] ^= 1;
    expected[size - 1] ^= 1;
    EXPECT_EQ(ErrorOf(msync(map, size, MS_SYNC)), 0);
    munmap(map, size);
    close(fd);
    EXPECT_TRUE(ReadFile(tree.host(name)) == expected) << "the host file differs";
  }
}

// The result of a call as a user sees it: the count, or the error.
std::string Result(ssize_t result) {
  return result == -1 ? std::string("error ") + strerror(errno) : std::to_string(result);
}

// Text shown as runs of one byte ("a*3 b*1"), so that files of thousands of
// bytes compare readably.
std::string Runs(const std::string& text) {
  std::ostringstream runs;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find_first_not_of(text[at], at), text.size());
    runs << text[at] << '*' << end - at << ' ';
    at = end;
  }
  return runs.str();
}

// Opens the file with some flags and changes them with fcntl, while a process
// on the host makes the file longer; then writes and reads through the open
// file, and through its mapped first page. Says what each step gave and what
// the file holds at the end.
std::string TransfersAfterFcntl(const std::string& open_path, const std::string& host_path,
                                int open_flags, int set, int clear) {
  WriteFile(host_path, std::string(2 * kDirectBlock, '.'));
  const int fd = open(open_path.c_str(), open_flags);
  if (fd == -1) return "open: " + Result(fd);
  std::ostringstream seen;
  seen << "fcntl: " << Result(fcntl(fd, F_SETFL, (fcntl(fd, F_GETFL) | set) & ~clear)) << "\n";
  const int grower = open(host_path.c_str(), O_WRONLY | O_APPEND);
  seen << "grown on the host: " << Result(write(grower, "grown", 5)) << "\n";
  close(grower);
  const auto record = AlignedCopy(std::string(100, 'r'), kDirectBlock);
  seen << "write 100 bytes at 3: " << Result(pwrite(fd, record.get(), 100, 3)) << "\n";
  const auto back = AlignedCopy(std::string(kDirectBlock, '\0'), kDirectBlock);
  const ssize_t read_count = pread(fd, back.get(), 100, 3);
  seen << "read 100 bytes at 3: " << Result(read_count) << " "
       << Runs(std::string(back.get(), std::max<ssize_t>(read_count, 0))) << "\n";
  const auto block = AlignedCopy(std::string(kDirectBlock, 'b'), kDirectBlock);
  seen << "write a block at a block: "
       << Result(pwrite(fd, block.get(), kDirectBlock, kDirectBlock)) << "\n";
  void* map = mmap(nullptr, kDirectBlock, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map != MAP_FAILED) {
    static_cast<char*>(map)[1] = 'm';
    seen << "mapped write: " << Result(msync(map, kDirectBlock, MS_SYNC)) << "\n";
    munmap(map, kDirectBlock);
  }
  close(fd);
  seen << "file: " << Runs(ReadFile(host_path));
  return seen.str();
}

// The kernel sends each read and write with the flags that the user's open
// file has at that moment, and the write-back of mapped pages with none: the
// host must get them so, not with the flags of the open.
TEST_F(MountTest, OpenFlagsChangedWithFcntlActOnTheHostAsThere) {
  const struct {
    const char* name;
    int open_flags;
    int set;
    int clear;
  } cases[] = {
      {"direct cleared", O_RDWR | O_DIRECT, 0, O_DIRECT},
      {"direct set", O_RDWR, O_DIRECT, 0},
      {"append cleared", O_RDWR | O_APPEND, 0, O_APPEND},
      {"append set", O_RDWR, O_APPEND, 0},
      {"append kept", O_RDWR | O_APPEND, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + " on ";
    const std::string on_host = TransfersAfterFcntl(
        tree.host(name + "host"), tree.host(name + "host"), c.open_flags, c.set, c.clear);
    const std::string through_mount = TransfersAfterFcntl(
        tree.via(name + "mount"), tree.host(name + "mount"), c.open_flags, c.set, c.clear);
    EXPECT_EQ(through_mount, on_host);
  }
}

// One open file's direct transfers and the write-back of its mapped pages
// reach one host descriptor at once, with other flags each: none of them may
// see the other's flags.
using MountTransfersAtOnceTest = MountTest;
TEST_F(MountTransfersAtOnceTest, DirectTransfersAndWriteBackOfOneFile) {
  constexpr size_t kBlocks = 16;
  constexpr int kRounds = 200;
  WriteFile(tree.host("shared"), std::string(2 * kBlocks * kDirectBlock, '.'));
  const int fd = open(tree.via("shared").c_str(), O_RDWR | O_DIRECT);
  ASSERT_NE(fd, -1) << strerror(errno);
  // The second half is mapped; the first is written and read directly.
  const size_t mapped_offset = kBlocks * kDirectBlock;
  void* map = mmap(nullptr, mapped_offset, PROT_READ | PROT_WRITE, MAP_SHARED, fd, mapped_offset);
  ASSERT_NE(map, MAP_FAILED) << strerror(errno);
  char* mapped = static_cast<char*>(map);
  const int host = open(tree.host("shared").c_str(), O_RDWR | O_DIRECT);
  ASSERT_NE(host, -1);
  const auto unaligned_block = AlignedCopy(std::string(kDirectBlock, 'u'), kDirectBlock);
  const int refused = ErrorOf(pwrite(host, unaligned_block.get(), kDirectBlock, 7));
  close(host);

  std::vector<std::string> failures[3];
  std::thread writer([&] {
    for (int round = 0; round < kRounds; ++round) {
      const auto block =
          AlignedCopy(std::string(kDirectBlock, char('A' + round % 26)), kDirectBlock);
      const off_t at = off_t(round % kBlocks * kDirectBlock);
      if (pwrite(fd, block.get(), kDirectBlock, at) != ssize_t(kDirectBlock)) {
        failures[0].push_back("direct write: " + Result(-1));
      }
      if (ErrorOf(pwrite(fd, unaligned_block.get(), kDirectBlock, at + 7)) != refused) {
        failures[0].push_back("unaligned direct write not refused as on the host");
      }
    }
  });
  std::thread reader([&] {
    const auto back = AlignedCopy("", kDirectBlock);
    for (int round = 0; round < kRounds; ++round) {
      const off_t at = off_t(round % kBlocks * kDirectBlock);
      if (pread(fd, back.get(), kDirectBlock, at) != ssize_t(kDirectBlock)) {
        failures[1].push_back("direct read: " + Result(-1));
      }
    }
  });
  std::thread mapper([&] {
    for (int round = 0; round < kRounds; ++round) {
      mapped[round % kBlocks * kDirectBlock + 3] = char('a' + round % 26);
      if (msync(map, mapped_offset, MS_SYNC) != 0) failures[2].push_back("msync: " + Result(-1));
    }
  });
  writer.join();
  reader.join();
  mapper.join();
  munmap(map, mapped_offset);
  close(fd);
  for (const auto& each : failures) EXPECT_TRUE(each.empty()) << each.size() << " like " << each[0];

  std::string expected(2 * kBlocks * kDirectBlock, '.');
  for (int round = 0; round < kRounds; ++round) {
    const size_t block = round % kBlocks * kDirectBlock;
    expected.replace(block, kDirectBlock, kDirectBlock, char('A' + round % 26));
    expected[mapped_offset + block + 3] = char('a' + round % 26);
  }
  EXPECT_TRUE(ReadFile(tree.host("shared")) == expected) << "the host file differs";
}

int CountLines(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string each; std::getline(lines, each);) count += each == line;
  return count;
}

// A daemon that records the host file of each positional write it makes.
TEST(MountWriteSizeTest, LargeWritesReachTheHostWholeUnlessTheUserAsksOtherwise) {
  const struct {
    const char* options;
    size_t total;
    int fewest;
    int most;
  } cases[] = {
      // 64 one-MiB blocks: 16,384 host writes when the kernel splits them into pages.
      {"", 64 * kMiB, 1, 1024},
      // The user's option wins over the default; every write is counted.
      {"max_write=4096", kMiB, 256, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    ScratchFolder scratch;
    const std::string record = scratch / "writes";
    MountOptions options;
    options.environment = {{"LD_PRELOAD", RecorderPreload()}, {"TAMO_WRITE_RECORD", record}};
    options.extra_options = c.options;
    MountedTree tree(options);
    ASSERT_TRUE(tree.mounted());
    const int via = open(tree.via("large").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_NE(via, -1);
    std::string written;
    for (unsigned block = 0; written.size() < c.total; ++block) {
      const std::string bytes = Pattern(kMiB, block);
      ASSERT_EQ(write(via, bytes.data(), bytes.size()), ssize_t(bytes.size()));
      written += bytes;
    }
    EXPECT_EQ(close(via), 0);
    const int host_writes = CountLines(ReadFile(record), "pwrite " + tree.host("large"));
    EXPECT_GE(host_writes, c.fewest);
    EXPECT_LE(host_writes, c.most);
    EXPECT_TRUE(ReadFile(tree.host("large")) == written) << "the host file differs";
  }
}

}  // namespace
