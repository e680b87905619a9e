/*
 * Tests that operations made through the mount reach the host tree, and that the mount reports
 * what the host holds: contents, names, modes, owners, set-id bits, extended attributes, statfs,
 * directory listings, record locks and times. Most tests act through tree.via paths and check the
 * result at tree.host paths, or the other way round, all within one fixture's tree. The
 * shared-mount tests run commands as other uids, so ownership and set-id results follow the
 * caller's identity. One test lowers the daemon's own descriptor limit, and the attribute test
 * unmounts before it reads the daemon's output.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <set>

#include "MountTestSupport.h"

namespace {

// Uid given to RunAs; what it makes through the mount is expected to carry this number as both
// owner and group.
constexpr uid_t kOtherUser = 12345;

TEST_F(MountTest, FileContentsPassBothWays) {
  // 3 << 20 is 3 MiB, so the file takes many transfers. Byte i is i*7/13 cut to a char (i = 13
  // gives 7), so a chunk landing at the wrong offset would differ.
  std::string data(3 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 / 13);
  WriteFile(tree.via("big"), data);
  EXPECT_EQ(ReadFile(tree.host("big")), data);
  WriteFile(tree.host("small"), "from the host");
  EXPECT_EQ(ReadFile(tree.via("small")), "from the host");

  const int fd = open(tree.via("big").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char window[5];
  // Five bytes at offset 1,000,000 check that a positional read reaches that host offset.
  ASSERT_EQ(pread(fd, window, sizeof window, 1000000), 5);
  EXPECT_EQ(std::string(window, 5), data.substr(1000000, 5));
  close(fd);
  EXPECT_EQ(ErrorOf(open(tree.via("missing").c_str(), O_RDONLY)), ENOENT);
}

TEST_F(MountTest, NamesAndModesChangeInTheHostTree) {
  WriteFile(tree.host("f"), "text");
  ASSERT_EQ(mkdir(tree.via("d").c_str(), 0750), 0);
  EXPECT_TRUE(S_ISDIR(HostStat(tree.host("d")).st_mode));
  EXPECT_EQ(HostStat(tree.host("d")).st_mode & 07777, 0750u);

  ASSERT_EQ(symlink("f", tree.via("s").c_str()), 0);
  char target[16] = {};
  // readlink adds no terminating NUL; target was zeroed, so the one byte "f" compares as a string
  // below.
  EXPECT_EQ(readlink(tree.host("s").c_str(), target, sizeof target), 1);
  EXPECT_EQ(readlink(tree.via("s").c_str(), target, sizeof target), 1);
  EXPECT_STREQ(target, "f");
  EXPECT_EQ(ReadFile(tree.via("s")), "text");

  ASSERT_EQ(link(tree.via("f").c_str(), tree.via("h").c_str()), 0);
  // A hard link made through the mount shares the host inode. After the rename into d the count is
  // still 2: f plus d/g.
  EXPECT_EQ(HostStat(tree.host("h")).st_ino, HostStat(tree.host("f")).st_ino);
  ASSERT_EQ(rename(tree.via("h").c_str(), tree.via("d/g").c_str()), 0);
  EXPECT_EQ(HostStat(tree.host("d/g")).st_nlink, 2u);
  EXPECT_EQ(access(tree.host("h").c_str(), F_OK), -1);

  ASSERT_EQ(chmod(tree.via("f").c_str(), 0604), 0);
  EXPECT_EQ(HostStat(tree.host("f")).st_mode & 07777, 0604u);
  ASSERT_EQ(chown(tree.via("f").c_str(), 123, 456), 0);
  EXPECT_EQ(HostStat(tree.host("f")).st_uid, 123u);
  EXPECT_EQ(HostStat(tree.host("f")).st_gid, 456u);
  struct stat through_mount {};
  ASSERT_EQ(lstat(tree.via("f").c_str(), &through_mount), 0);
  // stat through the mount must give the host's inode number.
  EXPECT_EQ(through_mount.st_ino, HostStat(tree.host("f")).st_ino) << "host inode numbers";
  EXPECT_EQ(through_mount.st_uid, 123u);

  ASSERT_EQ(mkfifo(tree.via("p").c_str(), 0600), 0);
  EXPECT_TRUE(S_ISFIFO(HostStat(tree.host("p")).st_mode));

  // Fails while g is still inside d, so the unlink must come before the rmdir.
  EXPECT_EQ(ErrorOf(rmdir(tree.via("d").c_str())), ENOTEMPTY);
  ASSERT_EQ(unlink(tree.via("d/g").c_str()), 0);
  ASSERT_EQ(rmdir(tree.via("d").c_str()), 0);
  EXPECT_EQ(access(tree.host("d").c_str(), F_OK), -1);
  EXPECT_EQ(ErrorOf(unlink(tree.via("d").c_str())), ENOENT);
  EXPECT_EQ(ErrorOf(mkdir(tree.via("f").c_str(), 0755)), EEXIST);
}

TEST_F(SharedMountTest, WhatAUserMakesBelongsToThatUser) {
  // Mode 01777 lets the other uid create entries in the tree's root.
  ASSERT_EQ(chmod(tree.host().c_str(), 01777), 0);
  ASSERT_EQ(RunAs(kOtherUser, {"mkdir", "-m", "0750", tree.via("d")}), 0);
  ASSERT_EQ(RunAs(kOtherUser, {"touch", tree.via("f")}), 0);
  ASSERT_EQ(RunAs(kOtherUser, {"ln", "-s", "f", tree.via("s")}), 0);
  // The directory, file and symlink made by that uid must be owned by it on the host.
  for (const char* name : {"d", "f", "s"}) {
    const struct stat st = HostStat(tree.host(name));
    EXPECT_EQ(st.st_uid, kOtherUser) << name;
    EXPECT_EQ(st.st_gid, kOtherUser) << name;
  }
  EXPECT_EQ(HostStat(tree.host("d")).st_mode & 07777, 0750u);
}

// Opening for writing strips set-id bits only where the opener may change the
// file's mode: root may; another user may not, and the bits stay, as on the
// host (that user's first write clears them, see MountCredentialsTest).
TEST_F(SharedMountTest, SetIdBitsGoWhenRootOpensSomeoneElsesFileForWriting) {
  // Starting mode, the uid that opens the file, and the mode expected after the open.
  struct Case {
    mode_t mode;
    uid_t opener;
    mode_t after;
  };
  // Root's opens clear both set-id bits (06777 becomes 0777). Opens by the owner kOtherUser, or by
  // kOtherUser + 1, which 0777 lets write, keep them.
  const Case cases[] = {
      {04755, 0, 0755},           {02755, 0, 0755},
      {06777, 0, 0777},           {06777, kOtherUser + 1, 06777},
      {04755, kOtherUser, 04755}, {0755, 0, 0755},
  };
  const std::string host = tree.host("program");
  for (const Case& c : cases) {
    // Each case rewrites the file and resets owner and mode, so no case sees the one before.
    WriteFile(host, "");
    ASSERT_EQ(chown(host.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(host.c_str(), c.mode), 0);
    // Opens for appending without writing, so only the open can strip bits.
    const std::vector<std::string> command = {"sh", "-c", ": >> " + tree.via("program")};
    // Root runs the command directly; other uids go through RunAs.
    ASSERT_EQ(c.opener == 0 ? RunProgram(command) : RunAs(c.opener, command), 0);
    EXPECT_EQ(HostStat(host).st_mode & 07777, c.after)
        << std::oct << "mode " << c.mode << " opened by " << std::dec << c.opener;
  }
}

// A daemon that has no descriptor left cannot duplicate one to flush it:
// closing a file must still report only what closing it on the host would.
TEST_F(MountTest, ClosingAtTheDaemonsDescriptorLimitReportsNoError) {
  constexpr int kMostOpens = 200;
  WriteFile(tree.host("f"), "text");
  // 64 descriptors, soft and hard, for the daemon process whose pid tree.daemon() gives.
  const rlimit limit{64, 64};
  ASSERT_EQ(prlimit(tree.daemon(), RLIMIT_NOFILE, &limit, nullptr), 0);
  std::vector<int> opened;
  int error = 0;
  // Opens until one fails or 200 succeed. With the daemon held at 64, the first failure must be
  // EMFILE; the 200 bound ends the loop if none fails.
  while (error == 0 && opened.size() < kMostOpens) {
    const int fd = open(tree.via("f").c_str(), O_RDONLY);
    if (fd == -1)
      error = errno;
    else
      opened.push_back(fd);
  }
  EXPECT_EQ(error, EMFILE) << "the daemon's opens reach its limit";
  // Each close runs while the daemon has no descriptor to spare, and must still return 0.
  for (int fd : opened) EXPECT_EQ(ErrorOf(close(fd)), 0);
}

TEST_F(MountTest, ExtendedAttributesOfTheHostFile) {
  WriteFile(tree.host("f"), "");
  const std::string via = tree.via("f");
  ASSERT_EQ(setxattr(via.c_str(), "user.colour", "blue", 4, 0), 0);
  char value[16] = {};
  // The host file shows the four bytes set through the mount; value was zeroed, so they compare as
  // a string.
  EXPECT_EQ(lgetxattr(tree.host("f").c_str(), "user.colour", value, sizeof value), 4);
  EXPECT_STREQ(value, "blue");
  // A null buffer with size 0 asks only for the length, 4; a 2-byte buffer fails with ERANGE.
  EXPECT_EQ(getxattr(via.c_str(), "user.colour", nullptr, 0), 4);
  EXPECT_EQ(getxattr(via.c_str(), "user.colour", value, 2), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(ErrorOf(getxattr(via.c_str(), "user.none", value, sizeof value)), ENODATA);
  EXPECT_EQ(ErrorOf(setxattr(via.c_str(), "user.colour", "red", 3, XATTR_CREATE)), EEXIST);

  char names[64] = {};
  const ssize_t length = listxattr(via.c_str(), names, sizeof names);
  // listxattr gives NUL-terminated names, here only "user.colour" and its NUL: 12 bytes. A
  // negative length counts as empty.
  EXPECT_EQ(std::string(names, length > 0 ? length : 0), std::string("user.colour\0", 12));
  ASSERT_EQ(removexattr(via.c_str(), "user.colour"), 0);
  EXPECT_EQ(ErrorOf(lgetxattr(tree.host("f").c_str(), "user.colour", value, sizeof value)),
            ENODATA);
  EXPECT_EQ(ErrorOf(removexattr(via.c_str(), "user.colour")), ENODATA);

  // Trace lines are buffered until the daemon exits.
  ASSERT_EQ(tree.Unmount(), 0);
  // The lookup of user.none above must have left this line in the daemon's output.
  EXPECT_NE(tree.DaemonOutput().find("Failed to map file " + tree.host("f") +
                                     " to an open handle. lgetxattr user.none\n"),
            std::string::npos);
}

TEST_F(MountTest, StatfsReportsTheHostFileSystem) {
  struct statvfs host {
  }, via{};
  ASSERT_EQ(statvfs(tree.host().c_str(), &host), 0);
  ASSERT_EQ(statvfs(tree.via().c_str(), &via), 0);
  // Block size, total blocks, inode count and longest name are compared.
  EXPECT_EQ(via.f_bsize, host.f_bsize);
  EXPECT_EQ(via.f_blocks, host.f_blocks);
  EXPECT_EQ(via.f_files, host.f_files);
  EXPECT_EQ(via.f_namemax, host.f_namemax);
}

// Far more entries than one reply holds, so listing resumes at the offsets
// the daemon handed out, each time with the entry that did not fit.
TEST_F(MountTest, LargeDirectoryListsEveryEntryOnce) {
  // 5000 names of about thirty bytes, enough to need many listing replies.
  constexpr int kEntries = 5000;
  std::map<std::string, ino_t> expected;
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "entry-with-a-longish-name-" + std::to_string(i);
    const int fd = open(tree.host(name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    // Keeps each host inode to compare with the d_ino the listing gives.
    expected[name] = HostStat(tree.host(name)).st_ino;
  }
  ASSERT_EQ(mkdir(tree.host("sub").c_str(), 0755), 0);

  DIR* dir = opendir(tree.via().c_str());
  ASSERT_NE(dir, nullptr);
  // A multiset, so an entry repeated across resumed replies is counted twice and fails the count
  // of 1 below.
  std::multiset<std::string> seen;
  unsigned char sub_type = DT_UNKNOWN;
  while (dirent* entry = readdir(dir)) {
    seen.insert(entry->d_name);
    const auto found = expected.find(entry->d_name);
    if (found != expected.end()) {
      EXPECT_EQ(entry->d_ino, found->second) << entry->d_name;
      EXPECT_EQ(entry->d_type, DT_REG) << entry->d_name;
    }
    if (std::string(entry->d_name) == "sub") sub_type = entry->d_type;
  }
  closedir(dir);
  // 5000 files plus "sub", "." and "..".
  EXPECT_EQ(seen.size(), kEntries + 3u);
  for (const auto& [name, inode] : expected) EXPECT_EQ(seen.count(name), 1u) << name;
  EXPECT_EQ(seen.count("sub"), 1u);
  EXPECT_EQ(sub_type, DT_DIR);
}

TEST_F(MountTest, PosixLocksExcludeAnotherProcess) {
  WriteFile(tree.host("f"), "0123456789");
  const std::string via = tree.via("f");
  // locked carries the child's result back; finish tells it to exit. The child keeps its lock
  // until then.
  int locked[2], finish[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(finish), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(via.c_str(), O_RDWR);
    // Bytes 0 to 4 of the file.
    struct flock lock = RecordLock(F_WRLCK, 0, 5);
    const char result = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
    if (write(locked[1], &result, 1) != 1) _exit(1);
    char ignored;
    if (read(finish[0], &ignored, 1) < 0) _exit(1);
    _exit(0);
  }
  char result = 0;
  ASSERT_EQ(read(locked[0], &result, 1), 1);
  ASSERT_EQ(result, 'y');

  const int fd = open(via.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Bytes 3 to 6 overlap the child's 0 to 4; F_SETLK may fail with EAGAIN or EACCES.
  struct flock overlapping = RecordLock(F_WRLCK, 3, 4);
  const int error = ErrorOf(fcntl(fd, F_SETLK, &overlapping));
  EXPECT_TRUE(error == EAGAIN || error == EACCES) << error;
  // A length of 0 probes from the start to the end of the file; the reply must describe the
  // child's lock, start 0, length 5.
  struct flock probe = RecordLock(F_WRLCK, 0, 0);
  ASSERT_EQ(fcntl(fd, F_GETLK, &probe), 0);
  EXPECT_EQ(probe.l_type, F_WRLCK);
  EXPECT_EQ(probe.l_start, 0);
  EXPECT_EQ(probe.l_len, 5);
  // Bytes 5 to 9 only touch the held range, so this lock is granted.
  struct flock beside = RecordLock(F_WRLCK, 5, 5);
  EXPECT_EQ(fcntl(fd, F_SETLK, &beside), 0) << "a range nobody holds";

  ASSERT_EQ(write(finish[1], "x", 1), 1);
  int status;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  // The child's lock went with it when it exited, so the blocking request succeeds at once.
  EXPECT_EQ(fcntl(fd, F_SETLKW, &overlapping), 0) << "free once the holder has gone";
  close(fd);
  for (int end : {locked[0], locked[1], finish[0], finish[1]}) close(end);
}

// One-sided updates must change the one time and leave the other.
TEST_F(MountTest, TimesChangeOneAtATime) {
  const std::string host = tree.host("f");
  WriteFile(host, "x");
  // atime 100000000 and mtime 200000000 seconds, set on the host at the start of each round.
  const timespec base[2] = {{100000000, 0}, {200000000, 0}};
  for (bool held_open : {false, true}) {
    SCOPED_TRACE(held_open ? "through a write handle" : "by path");
    // In the second round a write handle stays open through the mount while the times are set by
    // path.
    const int writer = held_open ? open(tree.via("f").c_str(), O_WRONLY) : -1;
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), base, 0), 0);
    const timespec modify_only[2] = {{0, UTIME_OMIT}, {300000000, 0}};
    // UTIME_OMIT keeps atime at 100000000 while mtime becomes 300000000.
    ASSERT_EQ(utimensat(AT_FDCWD, tree.via("f").c_str(), modify_only, 0), 0);
    EXPECT_EQ(HostStat(host).st_atim.tv_sec, 100000000);
    EXPECT_EQ(HostStat(host).st_mtim.tv_sec, 300000000);
    const timespec access_only[2] = {{400000000, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, tree.via("f").c_str(), access_only, 0), 0);
    EXPECT_EQ(HostStat(host).st_atim.tv_sec, 400000000);
    EXPECT_EQ(HostStat(host).st_mtim.tv_sec, 300000000);
    const timespec modify_now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    ASSERT_EQ(utimensat(AT_FDCWD, tree.via("f").c_str(), modify_now, 0), 0);
    // UTIME_NOW must land within the last minute.
    EXPECT_GT(HostStat(host).st_mtim.tv_sec, time(nullptr) - 60);
    EXPECT_EQ(HostStat(host).st_atim.tv_sec, 400000000);
    // touch -m sets only mtime, to the seconds of the given date; atime stays 400000000.
    ASSERT_EQ(RunProgram({"touch", "-m", "-d", "2001-02-03 04:05:06 UTC", tree.via("f")}), 0);
    EXPECT_EQ(HostStat(host).st_mtim.tv_sec, 981173106);
    EXPECT_EQ(HostStat(host).st_atim.tv_sec, 400000000);
    if (writer != -1) close(writer);
  }
}

TEST_F(MountTest, UnmountEndsTheDaemonCleanly) {
  EXPECT_EQ(tree.Unmount(), 0);
}

}  // namespace
