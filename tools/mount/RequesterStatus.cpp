#include "tools/mount/RequesterStatus.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "tools/mount/ThreadCapabilities.h"

namespace {

// A status file is about 1.5 KiB, more with many groups.
constexpr size_t kFirstRead = 4096;

// The text after "\n<label>:" up to the end of its line, or nothing.
std::optional<std::string_view> Field(std::string_view status, std::string_view label) {
  const std::string line_start = "\n" + std::string(label) + ":";
  const size_t found = status.find(line_start);
  if (found == std::string_view::npos) return std::nullopt;
  const size_t start = found + line_start.size();
  const size_t end = status.find('\n', start);
  if (end == std::string_view::npos) return std::nullopt;
  return status.substr(start, end - start);
}

// The numbers of a field, separated by blanks; nothing when one is malformed.
template <typename Number>
std::optional<std::vector<Number>> Numbers(std::string_view text, int base = 10) {
  std::vector<Number> numbers;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (true) {
    while (at < end && (*at == ' ' || *at == '\t')) ++at;
    if (at == end) return numbers;
    Number number;
    const auto [next, error] = std::from_chars(at, end, number, base);
    if (error != std::errc() || (next != end && *next != ' ' && *next != '\t')) {
      return std::nullopt;
    }
    numbers.push_back(number);
    at = next;
  }
}

// The file-system id: the fourth of real, effective, saved and file-system.
template <typename Id>
std::optional<Id> FileSystemId(std::string_view status, std::string_view label) {
  const auto field = Field(status, label);
  if (!field) return std::nullopt;
  const auto ids = Numbers<Id>(*field);
  if (!ids || ids->size() != 4) return std::nullopt;
  return (*ids)[3];
}

// /proc, held open so that reading a status file needs one descriptor only.
int proc = -1;

// A descriptor kept for the one status file read at a time when the daemon
// has no other: turned back into a spare after the read, in place, so that no
// other descriptor can take its slot.
std::mutex spare_mutex;
int spare = -1;
// Set when the spare could not be made again; a later read that finds
// descriptors free makes it.
std::atomic<bool> spare_lost = false;

void MakeSpare() {
  spare = dup(proc);
  spare_lost = spare == -1;
}

// The daemon's own user namespace, by device and inode; none when unknown.
std::optional<std::pair<dev_t, ino_t>> daemon_namespace;

std::string ThreadEntry(pid_t tid, const char* name) {
  return std::to_string(tid) + "/task/" + std::to_string(tid) + "/" + name;
}

int OpenStatus(pid_t tid) {
  return openat(proc, ThreadEntry(tid, "status").c_str(), O_RDONLY | O_CLOEXEC);
}

// The namespace links of another user's thread are shown only to who may
// trace it, and the serving thread may hold any user's credentials: it looks
// with CAP_SYS_PTRACE made effective for the moment, from the daemon's
// permitted set.
bool InDaemonUserNamespace(pid_t tid) {
  if (!daemon_namespace) return false;
  CapabilitySets held;
  if (GetThreadCapabilities(held) != 0) return false;
  constexpr uint64_t kTrace = uint64_t{1} << CAP_SYS_PTRACE;
  CapabilitySets looking = held;
  looking.effective |= kTrace;
  const bool raised = looking.effective != held.effective && SetThreadCapabilities(looking) == 0;
  struct stat found;
  const bool read = fstatat(proc, ThreadEntry(tid, "ns/user").c_str(), &found, 0) == 0;
  // Lowering the effective set never fails; a thread that kept more than its
  // requester's capabilities must not serve on.
  if (raised && SetThreadCapabilities(held) != 0) std::abort();
  return read && std::pair(found.st_dev, found.st_ino) == *daemon_namespace;
}

// 0 with the whole file: the kernel fills a read as far as the file goes,
// so a read that leaves room at the end has reached it. Else the errno.
int ReadAll(int descriptor, std::string& text) {
  text.resize(kFirstRead);
  size_t length = 0;
  int error = 0;
  while (true) {
    if (length == text.size()) text.resize(text.size() * 2);
    const ssize_t count = read(descriptor, text.data() + length, text.size() - length);
    if (count == -1 && errno == EINTR) continue;
    if (count <= 0) {
      error = count == 0 ? 0 : errno;
      break;
    }
    length += static_cast<size_t>(count);
    if (length < text.size()) break;
  }
  text.resize(length);
  return error;
}

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// 0 with the text, or the errno of the open or the read.
int ReadStatus(pid_t tid, std::string& text) {
  const int descriptor = OpenStatus(tid);
  if (descriptor != -1) {
    const int error = ReadAll(descriptor, text);
    close(descriptor);
    if (spare_lost) {
      std::lock_guard lock(spare_mutex);
      if (spare == -1) MakeSpare();
    }
    return error;
  }
  const int open_error = errno;
  if (open_error != EMFILE && open_error != ENFILE) return open_error;
  std::lock_guard lock(spare_mutex);
  if (spare == -1) return open_error;
  close(spare);
  spare = -1;
  const int in_spare = OpenStatus(tid);
  if (in_spare == -1) {
    const int error = errno;
    MakeSpare();
    return error;
  }
  const int error = ReadAll(in_spare, text);
  // dup2 replaces the open file in place: no other descriptor takes the slot.
  if (dup2(proc, in_spare) == -1) {
    close(in_spare);
    spare_lost = true;
  } else {
    spare = in_spare;
  }
  return error;
}

}  // namespace

std::optional<ThreadStatus> ParseThreadStatus(std::string_view status) {
  const auto uid = FileSystemId<uid_t>(status, "Uid");
  const auto gid = FileSystemId<gid_t>(status, "Gid");
  const auto groups_field = Field(status, "Groups");
  const auto capabilities_field = Field(status, "CapEff");
  if (!uid || !gid || !groups_field || !capabilities_field) return std::nullopt;
  auto groups = Numbers<gid_t>(*groups_field);
  const auto capabilities = Numbers<uint64_t>(*capabilities_field, 16);
  if (!groups || !capabilities || capabilities->size() != 1) return std::nullopt;
  return ThreadStatus{*uid, *gid, {std::move(*groups), capabilities->front()}};
}

void PrepareStatusReads() {
  proc = open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (proc != -1) MakeSpare();
  struct stat own;
  if (stat("/proc/self/ns/user", &own) == 0) daemon_namespace.emplace(own.st_dev, own.st_ino);
}

int ReadRequesterPrivileges(pid_t tid, uid_t uid, gid_t gid, RequesterPrivileges& privileges) {
  privileges = {};
  std::string text;
  if (tid <= 0) return 0;
  const int error = ReadStatus(tid, text);
  if (OutOfDescriptors(error)) return error;
  if (error != 0) return 0;
  auto status = ParseThreadStatus(text);
  if (!status || status->fs_uid != uid || status->fs_gid != gid) return 0;
  privileges = std::move(status->privileges);
  // A capability counts on the host only over its holder's own namespace:
  // from any other (one a user made with unshare, holding every capability)
  // it gives nothing here. Looked up after the status: a thread never
  // returns to a namespace it has left, so one found in the daemon's now was
  // in it when its status was read (and it waits for its answer meanwhile).
  if (privileges.capabilities != 0 && !InDaemonUserNamespace(tid)) privileges.capabilities = 0;
  return 0;
}
