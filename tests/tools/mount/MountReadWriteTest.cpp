// Reads and writes through the mount: direct transfers of aligned buffers,
// mapped pages of a direct file, and how many host writes a large write
// takes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "MountTestSupport.h"

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
// Direct transfers need buffers, offsets and sizes in whole blocks of the host.
constexpr size_t kDirectBlock = 4096;

// Bytes that differ from block to block and from seed to seed.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char((i / 509 + seed * 131 + i % 7) & 0xff);
  return bytes;
}

// A copy of the bytes in memory aligned for direct transfers.
struct FreeMemory {
  void operator()(char* memory) const { std::free(memory); }
};
std::unique_ptr<char, FreeMemory> AlignedCopy(const std::string& bytes, size_t capacity) {
  std::unique_ptr<char, FreeMemory> memory(
      static_cast<char*>(std::aligned_alloc(kDirectBlock, capacity)));
  std::memcpy(memory.get(), bytes.data(), bytes.size());
  return memory;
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
