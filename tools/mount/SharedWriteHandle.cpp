/*
 * A write-only handle is borrowed from the open-files map for a path and kept only while the path
 * still names that same file. Sameness is judged by device and inode. The reference goes back to
 * the map on destruction unless Take hands it on.
 */
#include "tools/mount/SharedWriteHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include "tools/mount/OpenFilesMap.h"

bool IsFileNamed(const NamedOnHost& file, int descriptor) {
  struct stat at_path, open_file;
  // A failed stat of the path or fstat of the descriptor counts as a different file.
  return file.Stat(at_path) == 0 && fstat(descriptor, &open_file) == 0 &&
         at_path.st_dev == open_file.st_dev && at_path.st_ino == open_file.st_ino;
}

SharedWriteHandle::SharedWriteHandle(const NamedOnHost& file)
    : handle(OpenFilesMap::Instance().FindHandleWithMode(file.path(), O_ACCMODE, O_WRONLY)) {
  if (handle != -1 && !IsFileNamed(file, handle)) {
    OpenFilesMap::Instance().ReleaseHandle(handle);
    handle = -1;
  }
}

SharedWriteHandle::~SharedWriteHandle() {
  if (handle != -1) OpenFilesMap::Instance().ReleaseHandle(handle);
}

int SharedWriteHandle::flags() const {
  return OpenFilesMap::Instance().GetMode(handle);
}

bool SharedWriteHandle::MayWrite() const {
  return faccessat(handle, "", W_OK, AT_EMPTY_PATH | AT_EACCESS) == 0;
}

int SharedWriteHandle::Take() {
  const int taken = handle;
  // Leaving -1 stops the destructor from releasing the reference now owned by the caller.
  handle = -1;
  return taken;
}
