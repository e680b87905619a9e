/*
 * Tests a mounted tree in which the daemon lets plain write-only opens of one file share a single
 * host descriptor. Readers, appenders and O_DIRECT writers each keep their own. Through `tree.via`
 * a file is used via the mount, and through `tree.host` directly. Counting the daemon's
 * descriptors on the host file shows which opens share. After closes, the settled count is awaited
 * with the number expected. Further tests check that shared writes keep their own open file's
 * flags after fcntl, that path operations use an open descriptor when there is one (seen in the
 * daemon's trace), and that a renamed or removed file is not reached by its old path.
 */
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "MountTestSupport.h"

namespace {

class SharedWriteHandleTest : public MountTest {
 protected:
  int DaemonDescriptorsOn(const std::string& name) {
    return tree.DaemonDescriptorsOn(tree.host(name));
  }
  int SettledDescriptorsOn(const std::string& name, int expected) {
    return tree.SettledDaemonDescriptorsOn(tree.host(name), expected);
  }

  // Returns -1 with errno set on failure, which each test asserts against.
  int Open(const std::string& name, int flags) { return open(tree.via(name).c_str(), flags); }
};

TEST_F(SharedWriteHandleTest, OneUsersWriteOnlyOpensShareOneDescriptor) {
  WriteFile(tree.host("f"), "0123456789");
  const int first = Open("f", O_WRONLY);
  ASSERT_GE(first, 0);
  const int second = Open("f", O_WRONLY);
  ASSERT_GE(second, 0);
  // Two plain write-only opens of the same file share one descriptor.
  EXPECT_EQ(DaemonDescriptorsOn("f"), 1);
  ASSERT_EQ(pwrite(first, "ab", 2, 0), 2);
  ASSERT_EQ(pwrite(second, "yz", 2, 8), 2);
  // Writes through the shared descriptor keep their own offsets: "ab" at 0 and "yz" at 8 turn
  // "0123456789" into "ab234567yz".
  EXPECT_EQ(ReadFile(tree.host("f")), "ab234567yz");

  // A reader gets a descriptor of its own.
  const int reader = Open("f", O_RDONLY);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(DaemonDescriptorsOn("f"), 2);
  close(reader);
  EXPECT_EQ(SettledDescriptorsOn("f", 1), 1);

  // The kernel sends O_TRUNC as a truncate of its own, which the shared
  // descriptor carries out.
  const int truncating = Open("f", O_WRONLY | O_TRUNC);
  ASSERT_GE(truncating, 0);
  // The truncating open joins the existing share, so there is still one descriptor.
  EXPECT_EQ(DaemonDescriptorsOn("f"), 1);
  EXPECT_EQ(ReadFile(tree.host("f")), "");
  close(truncating);
  close(first);
  EXPECT_EQ(SettledDescriptorsOn("f", 1), 1) << "still open for the second";
  ASSERT_EQ(pwrite(second, "ok", 2, 0), 2);
  close(second);
  // Only the last close of the sharing opens lets the descriptor go.
  EXPECT_EQ(SettledDescriptorsOn("f", 0), 0);
  EXPECT_EQ(ReadFile(tree.host("f")), "ok");
}

TEST_F(SharedWriteHandleTest, AppendingAndPositionedWritersKeepTheirOwnDescriptors) {
  WriteFile(tree.host("f"), "hello");
  const int appender = Open("f", O_WRONLY | O_APPEND);
  const int positioned = Open("f", O_WRONLY);
  ASSERT_GE(appender, 0);
  ASSERT_GE(positioned, 0);
  EXPECT_EQ(DaemonDescriptorsOn("f"), 2);
  ASSERT_EQ(pwrite(positioned, "J", 1, 0), 1);
  ASSERT_EQ(write(appender, "!", 1), 1);
  // "J" at offset 0 makes "Jello", and the appended "!" lands at the end.
  EXPECT_EQ(ReadFile(tree.host("f")), "Jello!");
  close(appender);
  close(positioned);
}

// A direct descriptor refuses the unaligned writes that a buffered writer
// makes, so the two must not share one.
TEST_F(SharedWriteHandleTest, DirectAndBufferedWritersKeepTheirOwnDescriptors) {
  WriteFile(tree.host("f"), "0123456789");
  for (const int first_flags : {O_WRONLY | O_DIRECT, O_WRONLY}) {
    // XOR flips only O_DIRECT, so the first round opens direct then buffered, and the second the
    // other way round.
    const int second_flags = first_flags ^ O_DIRECT;
    const int first = Open("f", first_flags);
    ASSERT_GE(first, 0) << strerror(errno);
    const int second = Open("f", second_flags);
    ASSERT_GE(second, 0) << strerror(errno);
    EXPECT_EQ(DaemonDescriptorsOn("f"), 2);
    const int buffered = (first_flags & O_DIRECT) != 0 ? second : first;
    // Three bytes at offset 1 are unaligned; they can succeed only on a descriptor without
    // O_DIRECT.
    EXPECT_EQ(pwrite(buffered, "abc", 3, 1), 3) << strerror(errno);
    close(first);
    close(second);
    EXPECT_EQ(SettledDescriptorsOn("f", 0), 0);
  }
  // Both rounds wrote "abc" at offset 1.
  EXPECT_EQ(ReadFile(tree.host("f")), "0abc456789");
}

// Opens that agreed on their flags when they came to share a descriptor may
// change them later with fcntl: each write still reaches the host with the
// flags of its own open file, whatever the others' writes set meanwhile.
TEST_F(SharedWriteHandleTest, SharingOpensWriteWithTheirOwnFlagsAfterFcntl) {
  constexpr int kRounds = 100;
  constexpr size_t kRecord = 10;
  WriteFile(tree.host("f"), std::string(4 * kDirectBlock, '.'));
  const int plain = Open("f", O_WRONLY);
  const int direct = Open("f", O_WRONLY);
  const int appending = Open("f", O_WRONLY);
  ASSERT_GE(plain, 0);
  ASSERT_GE(direct, 0);
  ASSERT_GE(appending, 0);
  // All three opened with plain O_WRONLY, so they share; their flags diverge only afterwards.
  EXPECT_EQ(DaemonDescriptorsOn("f"), 1);
  ASSERT_EQ(fcntl(direct, F_SETFL, fcntl(direct, F_GETFL) | O_DIRECT), 0);
  ASSERT_EQ(fcntl(appending, F_SETFL, fcntl(appending, F_GETFL) | O_APPEND), 0);
  const auto block = AlignedCopy(std::string(kDirectBlock, 'd'), kDirectBlock);
  const int host = open(tree.host("f").c_str(), O_WRONLY | O_DIRECT);
  ASSERT_NE(host, -1);
  const int refused = ErrorOf(pwrite(host, block.get(), kDirectBlock, 1));
  close(host);
  // The error the host gives an unaligned direct write. The direct writer's unaligned writes
  // through the mount must fail with the same error, which shows they carried O_DIRECT.
  ASSERT_NE(refused, 0);

  int failures[3] = {};
  std::thread plain_writer([&] {
    for (int round = 0; round < kRounds; ++round) {
      // Records start one byte past block 2 and are therefore unaligned. The 100 records of 10
      // bytes (1000 bytes) must fit in the 2 * kDirectBlock - 1 bytes up to the file's end.
      const off_t at = off_t(2 * kDirectBlock + round * kRecord + 1);
      failures[0] += pwrite(plain, "pppppppppp", kRecord, at) != ssize_t(kRecord);
    }
  });
  std::thread direct_writer([&] {
    for (int round = 0; round < kRounds; ++round) {
      // Alternates between the aligned offsets 0 and kDirectBlock, covering blocks 0 and 1.
      const off_t at = off_t(round % 2 * kDirectBlock);
      failures[1] += pwrite(direct, block.get(), kDirectBlock, at) != ssize_t(kDirectBlock);
      failures[1] += ErrorOf(pwrite(direct, block.get(), kDirectBlock, at + 1)) != refused;
    }
  });
  std::thread appender([&] {
    for (int round = 0; round < kRounds; ++round) {
      failures[2] += write(appending, "aaaaaaaaaa", kRecord) != ssize_t(kRecord);
    }
  });
  plain_writer.join();
  direct_writer.join();
  appender.join();
  close(plain);
  close(direct);
  close(appending);
  EXPECT_EQ(failures[0], 0) << "plain writes that failed";
  EXPECT_EQ(failures[1], 0) << "direct writes that failed, or unaligned ones that did not";
  EXPECT_EQ(failures[2], 0) << "appending writes that failed";
  // Blocks 0 and 1 are 'd', then one '.', then 1000 'p', then '.' up to the end of 4 blocks, then
  // the 1000 appended 'a'. The first four parts add up to exactly 4 * kDirectBlock.
  const std::string expected = std::string(2 * kDirectBlock, 'd') + "." +
                               std::string(kRounds * kRecord, 'p') +
                               std::string(2 * kDirectBlock - 1 - kRounds * kRecord, '.') +
                               std::string(kRounds * kRecord, 'a');
  // Compared with == so that a mismatch does not print both long strings.
  EXPECT_TRUE(ReadFile(tree.host("f")) == expected) << "the host file differs";
}

TEST_F(SharedWriteHandleTest, PathOperationsGoThroughTheOpenDescriptor) {
  WriteFile(tree.host("f"), "");
  const int writer = Open("f", O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "abcdef", 6), 6);
  // The file is open for writing, so the daemon's trace shows the truncate done as an ftruncate.
  ASSERT_EQ(truncate(tree.via("f").c_str(), 2), 0);
  EXPECT_EQ(ReadFile(tree.host("f")), "ab");
  struct stat st {};
  ASSERT_EQ(stat(tree.via("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2);
  ASSERT_EQ(fsetxattr(writer, "user.k", "v", 1, 0), 0);
  char value[4];
  EXPECT_EQ(getxattr(tree.via("f").c_str(), "user.k", value, sizeof value), 1);
  close(writer);
  WriteFile(tree.host("g"), "abc");
  // "g" has no open descriptor: the mapping fails and the truncate falls back to the path.
  ASSERT_EQ(truncate(tree.via("g").c_str(), 1), 0);
  EXPECT_EQ(ReadFile(tree.host("g")), "a");

  ASSERT_EQ(tree.Unmount(), 0);
  const std::string output = tree.DaemonOutput();
  const std::string f = tree.host("f");
  EXPECT_NE(output.find("Mapped file " + f + " to handle "), std::string::npos);
  EXPECT_NE(output.find(". ftruncate 2\n"), std::string::npos);
  EXPECT_NE(output.find(". fgetxattr user.k\n"), std::string::npos);
  EXPECT_NE(output.find("Map file " + tree.host("g") + " failed. truncate 1\n"), std::string::npos);
}

class SharedWriteHandleWithoutTraceTest : public MountFixture<false> {
 protected:
  SharedWriteHandleWithoutTraceTest() : MountFixture(Discarded()) {}
  static MountOptions Discarded() {
    MountOptions options;
    options.discard_output = true;
    return options;
  }
};

// With nobody to read the trace the daemon skips it; the sharing is unchanged.
TEST_F(SharedWriteHandleWithoutTraceTest, SharingWorksWhenTheTraceIsDiscarded) {
  WriteFile(tree.host("f"), "0123456789");
  const int first = open(tree.via("f").c_str(), O_WRONLY);
  const int second = open(tree.via("f").c_str(), O_WRONLY);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_EQ(tree.DaemonDescriptorsOn(tree.host("f")), 1);
  // A truncate to 4 bytes makes "0123"; "x" at 0 then gives "x123".
  ASSERT_EQ(truncate(tree.via("f").c_str(), 4), 0);
  ASSERT_EQ(pwrite(second, "x", 1, 0), 1);
  close(first);
  close(second);
  EXPECT_EQ(tree.SettledDaemonDescriptorsOn(tree.host("f"), 0), 0);
  EXPECT_EQ(ReadFile(tree.host("f")), "x123");
  EXPECT_EQ(tree.Unmount(), 0);
}

// The descriptor stays registered under the path it was opened by; once that
// path names another file, or none, the path must win.
TEST_F(SharedWriteHandleTest, ARenamedOrRemovedFileIsNotReachedByItsOldPath) {
  WriteFile(tree.host("f"), "");
  const int writer = Open("f", O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "data", 4), 4);
  // The writer's descriptor stays registered under "f" while the file itself is now "g".
  ASSERT_EQ(rename(tree.via("f").c_str(), tree.via("g").c_str()), 0);
  WriteFile(tree.host("f"), "other file");

  struct stat st {};
  ASSERT_EQ(stat(tree.via("f").c_str(), &st), 0);
  // The new 10-byte file is seen, not the renamed one.
  EXPECT_EQ(st.st_size, 10);
  ASSERT_EQ(truncate(tree.via("f").c_str(), 5), 0);
  EXPECT_EQ(ReadFile(tree.host("f")), "other");
  EXPECT_EQ(ReadFile(tree.host("g")), "data");
  // UTIME_OMIT leaves the access time alone and sets only mtime, to 1000 s.
  const timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tree.via("f").c_str(), times, 0), 0);
  EXPECT_EQ(HostStat(tree.host("f")).st_mtim.tv_sec, 1000);
  EXPECT_NE(HostStat(tree.host("g")).st_mtim.tv_sec, 1000);

  // A new writer of the new file must not write into the renamed one.
  const int second = Open("f", O_WRONLY);
  ASSERT_GE(second, 0);
  ASSERT_EQ(pwrite(second, "O", 1, 0), 1);
  EXPECT_EQ(ReadFile(tree.host("f")), "Other");
  EXPECT_EQ(ReadFile(tree.host("g")), "data");
  close(second);

  // libfuse keeps a removed open file under a hidden name.
  ASSERT_EQ(unlink(tree.via("f").c_str()), 0);
  // "f" now names no file, even though a descriptor registered under it is still open for "g".
  EXPECT_EQ(ErrorOf(stat(tree.via("f").c_str(), &st)), ENOENT);
  EXPECT_EQ(ErrorOf(access(tree.via("f").c_str(), F_OK)), ENOENT);
  EXPECT_EQ(ErrorOf(truncate(tree.via("f").c_str(), 0)), ENOENT);
  close(writer);
}

}  // namespace
