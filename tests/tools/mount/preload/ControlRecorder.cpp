// Stands in for the outside control entry point of a mounted daemon: records
// its call with the mount point the daemon exported, and uses the requester-pid function it is
// handed both on a thread of its own and inside the daemon's statfs requests. It also records
// which host file each of the daemon's fsync and fdatasync calls reaches. Lines go to the file
// named by TAMO_CTL_RECORD. The host file of each positional write goes to the file named by
// TAMO_WRITE_RECORD, when set.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using RequesterPidFunction = pid_t (*)(int);
std::atomic<RequesterPidFunction> requester_pid{nullptr};

void RecordTo(const char* variable, const char* format, ...) {
  const char* file = std::getenv(variable);
  if (file == nullptr) return;
  char line[PATH_MAX + 64];
  va_list args;
  va_start(args, format);
  const int formatted = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (formatted < 0) return;
  // A cut line is still written, never more than the buffer holds.
  const int length = std::min(formatted, int(sizeof line) - 1);
  const int descriptor = open(file, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (descriptor == -1) return;
  if (write(descriptor, line, length) != length) {
    // A test reading the record will see the line missing.
  }
  close(descriptor);
}

void RecordRequester(const char* where) {
  RequesterPidFunction get = requester_pid.load();
  if (get != nullptr) RecordTo("TAMO_CTL_RECORD", "%s %d %d\n", where, get(0), get(1));
}

// The host path that a descriptor of this process is open on.
std::string DescriptorPath(int descriptor) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  char path[PATH_MAX];
  const ssize_t length = readlink(link, path, sizeof path - 1);
  return length < 0 ? "-" : std::string(path, size_t(length));
}

using SyncFunction = int (*)(int);

int RecordedSync(const char* name, int descriptor) {
  RecordTo("TAMO_CTL_RECORD", "%s %s\n", name, DescriptorPath(descriptor).c_str());
  const auto next = reinterpret_cast<SyncFunction>(dlsym(RTLD_NEXT, name));
  return next(descriptor);
}

using PwriteFunction = ssize_t (*)(int, const void*, size_t, off_t);

}  // namespace

// The daemon's pwrite is this one: it is built with 64-bit file offsets.
extern "C" ssize_t pwrite64(int descriptor, const void* data, size_t size, off_t offset) {
  if (std::getenv("TAMO_WRITE_RECORD") != nullptr) {
    RecordTo("TAMO_WRITE_RECORD", "pwrite %s\n", DescriptorPath(descriptor).c_str());
  }
  static const auto next = reinterpret_cast<PwriteFunction>(dlsym(RTLD_NEXT, "pwrite64"));
  return next(descriptor, data, size, offset);
}

extern "C" int fsync(int descriptor) {
  return RecordedSync("fsync", descriptor);
}

extern "C" int fdatasync(int descriptor) {
  return RecordedSync("fdatasync", descriptor);
}

extern "C" int __tamo_ctl(int command, void* argument) {
  const char* mountpoint = std::getenv("QZ_MOUNTPOINT");
  RecordTo("TAMO_CTL_RECORD", "ctl %d daemon %d mountpoint %s\n", command, getpid(),
           mountpoint ? mountpoint : "-");
  requester_pid = reinterpret_cast<RequesterPidFunction>(argument);
  std::thread([] { RecordRequester("thread"); }).join();
  return 0;
}

extern "C" int fstatvfs64(int descriptor, struct statvfs64* st) {
  RecordRequester("statfs");
  using Fstatvfs = int (*)(int, struct statvfs64*);
  static const auto next = reinterpret_cast<Fstatvfs>(dlsym(RTLD_NEXT, "fstatvfs64"));
  return next(descriptor, st);
}
