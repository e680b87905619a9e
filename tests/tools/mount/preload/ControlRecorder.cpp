// Stands in for the outside control entry point of a mounted daemon: records
// its call with the mount point the daemon exported, and uses the requester-pid function it is
// handed both on a thread of its own and inside the daemon's statfs requests. Lines go to the file
// named by TAMO_CTL_RECORD.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using RequesterPidFunction = pid_t (*)(int);
std::atomic<RequesterPidFunction> requester_pid{nullptr};

void Record(const char* format, ...) {
  const char* file = std::getenv("TAMO_CTL_RECORD");
  if (file == nullptr) return;
  char line[256];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  const int descriptor = open(file, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (descriptor == -1) return;
  if (write(descriptor, line, length) != length) {
    // A test reading the record will see the line missing.
  }
  close(descriptor);
}

void RecordRequester(const char* where) {
  RequesterPidFunction get = requester_pid.load();
  if (get != nullptr) Record("%s %d %d\n", where, get(0), get(1));
}

}  // namespace

extern "C" int __tamo_ctl(int command, void* argument) {
  const char* mountpoint = std::getenv("QZ_MOUNTPOINT");
  Record("ctl %d daemon %d mountpoint %s\n", command, getpid(), mountpoint ? mountpoint : "-");
  requester_pid = reinterpret_cast<RequesterPidFunction>(argument);
  std::thread([] { RecordRequester("thread"); }).join();
  return 0;
}

extern "C" int statvfs64(const char* path, struct statvfs64* st) {
  RecordRequester("statfs");
  using Statvfs = int (*)(const char*, struct statvfs64*);
  static const auto next = reinterpret_cast<Statvfs>(dlsym(RTLD_NEXT, "statvfs64"));
  return next(path, st);
}
