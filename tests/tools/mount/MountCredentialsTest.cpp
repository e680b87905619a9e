// A mount run by root for many users (allow_other) must let each user do
// exactly what the host lets that user do: the same operation, as the same
// user, on the same tree, once on the host and once through the mount, must
// fail with the same error and leave the same owners, groups, modes and
// contents. Run without default_permissions (the daemon's own calls are the
// only check) and with it (the kernel checks first).

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "HostComparison.h"
#include "MountTestSupport.h"
#include "UserProcess.h"

namespace {

constexpr gid_t kTeam = 23600;
const User kAlice = PlainUser(23501);
const User kAliceInTeam{23501, 23501, {kTeam}};
const User kBob = PlainUser(23502);
const User kBobInTeam{23502, 23502, {kTeam}};

void MakeFile(const std::string& path, const std::string& text, mode_t mode, uid_t uid, gid_t gid) {
  WriteFile(path, text);
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void MakeDir(const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Alice's files of every kind of access, root's secret, a sticky folder, a
// folder only Alice may enter, and folders anyone may write in, one of them
// set-group-id for the team.
void PrepareTree(const std::string& dir) {
  MakeDir(dir, 0755, 0, 0);
  MakeFile(dir + "/private", "alice's", 0600, kAlice.uid, kAlice.gid);
  MakeFile(dir + "/team", "team's", 0660, kAlice.uid, kTeam);
  MakeFile(dir + "/public", "everyone's", 0644, kAlice.uid, kAlice.gid);
  MakeFile(dir + "/rootonly", "root's", 0600, 0, 0);
  MakeFile(dir + "/setid", "program", 06777, kAlice.uid, kTeam);
  MakeDir(dir + "/sticky", 01777, 0, 0);
  MakeFile(dir + "/sticky/alices", "in sticky", 0666, kAlice.uid, kAlice.gid);
  MakeDir(dir + "/closed", 0700, kAlice.uid, kAlice.gid);
  MakeFile(dir + "/closed/inner", "inner", 0666, kAlice.uid, kAlice.gid);
  MakeDir(dir + "/open", 0777, 0, 0);
  MakeDir(dir + "/setgid", 02777, 0, kTeam);
}

int Read(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd == -1) return errno;
  char buffer[64];
  const int error = ErrorOf(read(fd, buffer, sizeof buffer));
  close(fd);
  return error;
}

int Append(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd == -1) return errno;
  const int error = ErrorOf(write(fd, "+", 1));
  close(fd);
  return error;
}

int OpenForWriting(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd == -1) return errno;
  close(fd);
  return 0;
}

int Create(const std::string& path, mode_t mode) {
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, mode);
  if (fd == -1) return errno;
  close(fd);
  return 0;
}

int ListDir(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return errno;
  closedir(dir);
  return 0;
}

// Bound by its name from within the folder: socket paths are short.
int MakeSocket(const std::string& dir, const std::string& name) {
  if (chdir(dir.c_str()) != 0) return errno;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd == -1) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
  const int error = ErrorOf(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  close(fd);
  return error;
}

int SetTimes(const std::string& path) {
  const timespec times[2] = {{1000, 0}, {2000, 0}};
  return ErrorOf(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW));
}

struct Case {
  std::string what;
  User user;
  Operation operation;
};

class MountCredentialsTest : public ::testing::TestWithParam<bool> {
 protected:
  MountCredentialsTest() : tree(SharedMountOptions(GetParam())) {}

  void SetUp() override {
    ASSERT_TRUE(tree.mounted()) << "mount failed: " << tree.root();
    ASSERT_EQ(mkdir(Reference().c_str(), 0755), 0);
  }

  std::string Reference(const std::string& name = "") const {
    return tree.root() + "/reference" + (name.empty() ? "" : "/" + name);
  }

  // Each case on a fresh tree of its own, on the host and through the mount.
  void ExpectAsOnTheHost(const std::vector<Case>& cases) {
    for (size_t index = 0; index < cases.size(); ++index) {
      const Case& c = cases[index];
      SCOPED_TRACE(c.what);
      const std::string name = "case" + std::to_string(index);
      const Outcome host = RunOn(Reference(name), "", c.user, PrepareTree, c.operation);
      const Outcome mount =
          RunOn(tree.host(name), tree.mountpoint(), c.user, PrepareTree, c.operation);
      EXPECT_NE(host.error, -1) << "the reference run did not finish";
      EXPECT_EQ(mount, host) << "through the mount (expected: on the host)";
    }
  }

  MountedTree tree;
};

TEST_P(MountCredentialsTest, UsersMayDoWhatTheHostAllowsThemAndNothingElse) {
  ExpectAsOnTheHost({
      {"reading another user's private file", kBob, [](auto& p) { return Read(p.at("private")); }},
      {"reading root's file", kAlice, [](auto& p) { return Read(p.at("rootonly")); }},
      {"reading /etc/shadow", kAlice, [](auto& p) { return Read(p.top + "/etc/shadow"); }},
      {"reading through a folder one may not search", kBob,
       [](auto& p) { return Read(p.at("closed/inner")); }},
      {"listing a folder one may not read", kBob, [](auto& p) { return ListDir(p.at("closed")); }},
      {"appending to another user's private file", kBob,
       [](auto& p) { return Append(p.at("private")); }},
      {"appending to a group's file from outside", kBob,
       [](auto& p) { return Append(p.at("team")); }},
      {"appending to a group's file as a member", kBobInTeam,
       [](auto& p) { return Append(p.at("team")); }},
      {"chmod of another user's file", kBob,
       [](auto& p) { return ErrorOf(chmod(p.at("private").c_str(), 0666)); }},
      {"chown of another user's file to oneself", kBob,
       [](auto& p) { return ErrorOf(chown(p.at("private").c_str(), kBob.uid, kBob.gid)); }},
      {"chown of one's file to root", kAlice,
       [](auto& p) { return ErrorOf(chown(p.at("public").c_str(), 0, -1)); }},
      {"chgrp to a group one is not in", kAlice,
       [](auto& p) { return ErrorOf(chown(p.at("public").c_str(), -1, kTeam)); }},
      {"chgrp to a group one is in", kAliceInTeam,
       [](auto& p) { return ErrorOf(chown(p.at("public").c_str(), -1, kTeam)); }},
      {"set-gid by chmod for a group one is not in", kAlice,
       [](auto& p) { return ErrorOf(chmod(p.at("team").c_str(), 02660)); }},
      {"truncating another user's private file", kBob,
       [](auto& p) { return ErrorOf(truncate(p.at("private").c_str(), 0)); }},
      {"truncating a file one may only read", kBob,
       [](auto& p) { return ErrorOf(truncate(p.at("public").c_str(), 1)); }},
      {"times of another user's file", kBob, [](auto& p) { return SetTimes(p.at("public")); }},
      {"unlinking another user's file in a sticky folder", kBob,
       [](auto& p) { return ErrorOf(unlink(p.at("sticky/alices").c_str())); }},
      {"renaming another user's file in a sticky folder", kBob,
       [](auto& p) {
         return ErrorOf(rename(p.at("sticky/alices").c_str(), p.at("sticky/bobs").c_str()));
       }},
      {"unlinking one's own file in a sticky folder", kAlice,
       [](auto& p) { return ErrorOf(unlink(p.at("sticky/alices").c_str())); }},
      {"hard link to a file one may neither read nor write", kAlice,
       [](auto& p) { return ErrorOf(link(p.at("rootonly").c_str(), p.at("open/link").c_str())); }},
      {"creating in a folder one may not write", kBob,
       [](auto& p) { return Create(p.at("new"), 0644); }},
      {"a user attribute on a file one may not write", kBob,
       [](auto& p) { return ErrorOf(lsetxattr(p.at("public").c_str(), "user.k", "v", 1, 0)); }},
      {"a trusted attribute on one's own file", kAlice,
       [](auto& p) { return ErrorOf(lsetxattr(p.at("public").c_str(), "trusted.k", "v", 1, 0)); }},
      {"a device node", kAlice,
       [](auto& p) {
         return ErrorOf(mknod(p.at("open/null").c_str(), S_IFCHR | 0666, makedev(1, 3)));
       }},
      {"asking whether another user's private file is readable", kBob,
       [](auto& p) { return ErrorOf(access(p.at("private").c_str(), R_OK)); }},
      {"asking whether root's file is writable", kAlice,
       [](auto& p) { return ErrorOf(access(p.at("rootonly").c_str(), W_OK)); }},
  });
}

// Capabilities decide as much as ids: a root process without any is refused
// what any user would be, and a user's process with one is allowed what it
// grants, reading, writing, chmod and chown alike.
TEST_P(MountCredentialsTest, CapabilitiesCountAsOnTheHost) {
  auto only = [](int capability) { return uint64_t{1} << capability; };
  const User requesters[] = {
      {0, 0, {}, 0},
      {kBob.uid, kBob.gid, {}, only(CAP_DAC_READ_SEARCH)},
      {kBob.uid, kBob.gid, {}, only(CAP_FOWNER)},
      {kBob.uid, kBob.gid, {}, only(CAP_CHOWN)},
  };
  const char* const names[] = {"root without capabilities", "CAP_DAC_READ_SEARCH alone",
                               "CAP_FOWNER alone", "CAP_CHOWN alone"};
  std::vector<Case> cases;
  for (size_t index = 0; index < std::size(requesters); ++index) {
    const User& user = requesters[index];
    const std::string who = std::string(names[index]) + ": ";
    cases.push_back({who + "reading another user's private file", user,
                     [](auto& p) { return Read(p.at("private")); }});
    cases.push_back({who + "reading in a folder one may not search", user,
                     [](auto& p) { return Read(p.at("closed/inner")); }});
    cases.push_back({who + "appending to another user's file", user,
                     [](auto& p) { return Append(p.at("public")); }});
    cases.push_back({who + "chmod of another user's file", user,
                     [](auto& p) { return ErrorOf(chmod(p.at("private").c_str(), 0666)); }});
    cases.push_back({who + "chown of another user's file to oneself", user, [user](auto& p) {
                       return ErrorOf(chown(p.at("public").c_str(), user.uid, -1));
                     }});
  }
  ExpectAsOnTheHost(cases);
}

// A process in a user namespace of its own (unshare -Ur) is root there and
// holds every capability, but on the host they count only over what belongs
// to that namespace: nothing of root's or of another user's. Its new files
// are its own, as anyone's.
TEST_P(MountCredentialsTest, CapabilitiesFromAUserNamespaceOfOnesOwnGiveNothing) {
  if (!kChildrenMayMakeUserNamespaces) GTEST_SKIP() << "no user namespaces in this build";
  const struct {
    const char* name;
    int unshare;
  } namespaces[] = {{"unshare -Ur", CLONE_NEWUSER}, {"unshare -Urm", CLONE_NEWUSER | CLONE_NEWNS}};
  std::vector<Case> cases;
  for (const auto& ns : namespaces) {
    const User user = InOwnNamespaces(1001, ns.unshare);
    auto add = [&](const std::string& what, Operation operation) {
      cases.push_back({std::string(ns.name) + ": " + what, user, std::move(operation)});
    };
    add("reading root's file", [](auto& p) { return Read(p.at("rootonly")); });
    add("reading /etc/shadow", [](auto& p) { return Read(p.top + "/etc/shadow"); });
    add("reading another user's private file", [](auto& p) { return Read(p.at("private")); });
    add("reading in a folder one may not search", [](auto& p) { return Read(p.at("closed/inner")); });
    add("appending to root's file", [](auto& p) { return Append(p.at("rootonly")); });
    add("set-uid by chmod of root's file",
        [](auto& p) { return ErrorOf(chmod(p.at("rootonly").c_str(), 04755)); });
    add("chown of root's file to oneself",
        [](auto& p) { return ErrorOf(chown(p.at("rootonly").c_str(), 0, 0)); });
    add("chown of another user's file to oneself",
        [](auto& p) { return ErrorOf(chown(p.at("public").c_str(), 0, 0)); });
    add("a file in a folder anyone may write", [](auto& p) { return Create(p.at("open/f"), 0640); });
  }
  ExpectAsOnTheHost(cases);
}

// With the daemon out of descriptors, a requester's groups cannot always be
// read. Its request may fail then, but must never be answered as if it had
// no groups: a member of a folder's group is not refused a look inside.
TEST_P(MountCredentialsTest, AGroupMemberIsNeverRefusedWhenTheDaemonIsShortOfDescriptors) {
  constexpr int kLimit = 64;
  constexpr int kMostFiles = 200;
  MakeDir(tree.host("group"), 0750, 0, kTeam);
  MakeFile(tree.host("group/f"), "team's", 0640, 0, kTeam);
  ASSERT_EQ(mkdir(tree.host("many").c_str(), 0755), 0);
  const rlimit limit{kLimit, kLimit};
  ASSERT_EQ(prlimit(tree.daemon(), RLIMIT_NOFILE, &limit, nullptr), 0);
  const FilesHeldOpen held(tree, "many", kMostFiles);
  EXPECT_EQ(held.refused(), EMFILE) << "the daemon never ran out of descriptors";
  for (int round = 0; round < 3; ++round) {
    const int error = RunAsUser(kBobInTeam, [&] {
      struct stat st;
      return ErrorOf(stat(tree.via("group/f").c_str(), &st));
    });
    EXPECT_NE(error, EACCES) << "a member of the group was refused";
    EXPECT_NE(error, -1);
  }
}

// What a user makes belongs to that user, in its group or, in a set-group-id
// folder, in the folder's group with the set-gid bit on new folders; set-id
// bits asked for on create stay where the host keeps them.
TEST_P(MountCredentialsTest, NewObjectsGetOwnerGroupAndModeAsOnTheHost) {
  std::vector<Case> cases;
  for (const char* folder : {"open", "setgid"}) {
    const std::string in = folder;
    auto add = [&](const std::string& what, Operation operation) {
      cases.push_back({what + " in " + in, kAlice, std::move(operation)});
    };
    add("a file", [in](auto& p) { return Create(p.at(in + "/f"), 0640); });
    add("a set-id file", [in](auto& p) { return Create(p.at(in + "/f"), 06755); });
    add("a folder", [in](auto& p) { return ErrorOf(mkdir(p.at(in + "/d").c_str(), 0750)); });
    add("a symbolic link",
        [in](auto& p) { return ErrorOf(symlink("target", p.at(in + "/s").c_str())); });
    add("a FIFO", [in](auto& p) { return ErrorOf(mkfifo(p.at(in + "/p").c_str(), 0640)); });
    add("a FIFO by mknod",
        [in](auto& p) { return ErrorOf(mknod(p.at(in + "/p").c_str(), S_IFIFO | 0604, 0)); });
    add("a socket", [in](auto& p) { return MakeSocket(p.at(in), "sock"); });
    add("a hard link",
        [in](auto& p) { return ErrorOf(link(p.at("public").c_str(), p.at(in + "/h").c_str())); });
  }
  ExpectAsOnTheHost(cases);
}

// A write by someone without the right to keep set-id bits clears them on
// the host; opening for writing alone changes nothing.
TEST_P(MountCredentialsTest, SetIdBitsAfterWritesAsOnTheHost) {
  ExpectAsOnTheHost({
      {"another user opens for writing", kBob,
       [](auto& p) { return OpenForWriting(p.at("setid")); }},
      {"another user writes", kBob, [](auto& p) { return Append(p.at("setid")); }},
      {"another user truncates", kBob,
       [](auto& p) { return ErrorOf(truncate(p.at("setid").c_str(), 3)); }},
      {"the owner writes", kAlice, [](auto& p) { return Append(p.at("setid")); }},
      {"another user writes twice through one shared descriptor", kBob,
       [](auto& p) {
         const int first = open(p.at("setid").c_str(), O_WRONLY);
         const int second = open(p.at("setid").c_str(), O_WRONLY);
         if (first == -1 || second == -1) return errno;
         const int error = ErrorOf(pwrite(second, "P", 1, 0));
         close(first);
         close(second);
         return error;
       }},
  });
}

// A user's write-only opens of a path share one host descriptor, opened for
// that uid. A later open or truncate by the same uid must still be refused
// where the host would refuse it: from a process without the group that let
// the first one write, or after the file's mode has taken the right away.
TEST_P(MountCredentialsTest, ASharedWriteDescriptorServesOnlyWhoMayWriteTheFileNow) {
  struct Case {
    const char* what;
    const char* file;
    User holder;
    User later;
    mode_t mode_meanwhile;
  };
  const Case cases[] = {
      {"same uid without the group", "team", kBobInTeam, kBob, 0660},
      {"the owner after losing the write bit", "private", kAlice, kAlice, 0400},
  };
  PrepareTree(tree.host("t"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string via = tree.via(std::string("t/") + c.file);
    int ready[2], finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(finish), 0);
    const pid_t holder = StartAsUser(c.holder, [&] {
      const int fd = open(via.c_str(), O_WRONLY);
      const char opened = fd == -1 ? 'n' : 'y';
      if (write(ready[1], &opened, 1) != 1) return 1;
      char ignored;
      if (read(finish[0], &ignored, 1) < 0) return 1;
      return fd == -1 ? 1 : 0;
    });
    char opened = 0;
    ASSERT_EQ(read(ready[0], &opened, 1), 1);
    ASSERT_EQ(opened, 'y');
    ASSERT_EQ(chmod(tree.host(std::string("t/") + c.file).c_str(), c.mode_meanwhile), 0);
    EXPECT_EQ(RunAsUser(c.later, [&] { return OpenForWriting(via); }), EACCES);
    EXPECT_EQ(RunAsUser(c.later, [&] { return ErrorOf(truncate(via.c_str(), 0)); }), EACCES);
    ASSERT_EQ(write(finish[1], "x", 1), 1);
    EXPECT_EQ(FinishAsUser(holder), 0);
    for (int end : {ready[0], ready[1], finish[0], finish[1]}) close(end);
  }
  EXPECT_EQ(ReadFile(tree.host("t/team")), "team's");
  EXPECT_EQ(ReadFile(tree.host("t/private")), "alice's");
}

INSTANTIATE_TEST_SUITE_P(Checks, MountCredentialsTest, ::testing::Bool(), CheckerName);

}  // namespace
