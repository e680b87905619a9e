/*
 * Decides, without touching the file, whether a refused mode change is exactly the set-id clearing
 * a write by the requester would cause, by comparing the requested mode with the one a write would
 * leave.
 */
#include "tools/mount/SetIdOnWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr mode_t kPermissionBits = 07777;

// The mode a write by someone without the right to keep set-id bits leaves.
mode_t ModeAfterWrite(mode_t mode) {
  mode &= kPermissionBits;
  mode &= ~S_ISUID;
  // Example: 06755 becomes 0755, while 06745, without group execute, becomes 02745.
  if ((mode & S_IXGRP) != 0) mode &= ~S_ISGID;
  return mode;
}

}  // namespace

int AgreeToSetIdClearByWriter(int file, mode_t mode) {
  struct stat st;
  const bool write_clears_these = fstat(file, &st) == 0 && S_ISREG(st.st_mode) &&
                                  (mode & kPermissionBits) == ModeAfterWrite(st.st_mode) &&
                                  (st.st_mode & kPermissionBits) != ModeAfterWrite(st.st_mode) &&
                                  faccessat(file, "", W_OK, AT_EMPTY_PATH | AT_EACCESS) == 0;
  return write_clears_these ? 0 : -EPERM;
}
