#include "tools/mount/SetIdOnWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tools/mount/HostCall.h"
#include "tools/mount/RequesterCredentials.h"

namespace {

constexpr mode_t kPermissionBits = 07777;

// The mode a write by someone without the right to keep set-id bits leaves.
mode_t ModeAfterWrite(mode_t mode) {
  mode &= kPermissionBits;
  mode &= ~S_ISUID;
  if ((mode & S_IXGRP) != 0) mode &= ~S_ISGID;
  return mode;
}

}  // namespace

int ClearSetIdBitsForWriter(const char* path, mode_t mode) {
  // The file itself is checked and changed, whatever the path names meanwhile.
  const int file = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (file == -1) return -EPERM;
  struct stat st;
  const bool write_clears_these = fstat(file, &st) == 0 && S_ISREG(st.st_mode) &&
                                  (mode & kPermissionBits) == ModeAfterWrite(st.st_mode) &&
                                  (st.st_mode & kPermissionBits) != ModeAfterWrite(st.st_mode) &&
                                  faccessat(file, "", W_OK, AT_EMPTY_PATH | AT_EACCESS) == 0;
  int result = -EPERM;
  if (write_clears_these) {
    const std::string opened = "/proc/self/fd/" + std::to_string(file);
    result = AsDaemon([&] { return HostResult(chmod(opened.c_str(), mode & kPermissionBits)); });
  }
  close(file);
  return result;
}
