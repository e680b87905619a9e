#include "tools/mount/PassthroughDirectories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>

#include "tools/mount/UserDescriptorShare.h"

namespace {

struct DirHandle {
  DIR* dp;
  // Read but not yet taken by the filler: reported first by the next call.
  dirent* entry;
  // The directory offset of the next entry to report.
  off_t offset;
};

DirHandle* HandleOf(const fuse_file_info* fi) {
  return reinterpret_cast<DirHandle*>(static_cast<uintptr_t>(fi->fh));
}

}  // namespace

int PassthroughOpendir(const HostName& folder, fuse_file_info* fi) {
  RequesterDescriptor share;
  if (share.refused()) return -EMFILE;
  auto* handle = new (std::nothrow) DirHandle{};
  if (handle == nullptr) return -ENOMEM;
  const int descriptor = folder.Open(O_RDONLY | O_DIRECTORY);
  handle->dp = descriptor != -1 ? fdopendir(descriptor) : nullptr;
  if (handle->dp == nullptr) {
    const int error = errno;
    if (descriptor != -1) close(descriptor);
    delete handle;
    return -error;
  }
  share.Keep(descriptor);
  fi->fh = reinterpret_cast<uintptr_t>(handle);
  return 0;
}

int PassthroughReaddir(const char*, void* buf, fuse_fill_dir_t filler, off_t offset,
                       fuse_file_info* fi) {
  DirHandle* d = HandleOf(fi);
  if (offset != d->offset) {
    seekdir(d->dp, offset);
    d->entry = nullptr;
    d->offset = offset;
  }
  while (true) {
    if (d->entry == nullptr) {
      d->entry = readdir(d->dp);
      if (d->entry == nullptr) return 0;
    }
    struct stat st {};
    st.st_ino = d->entry->d_ino;
    st.st_mode = static_cast<mode_t>(d->entry->d_type) << 12;
    const off_t next = telldir(d->dp);
    // A full reply keeps the entry for the call that continues at this offset.
    if (filler(buf, d->entry->d_name, &st, next) != 0) return 0;
    d->entry = nullptr;
    d->offset = next;
  }
}

int PassthroughReleasedir(const char*, fuse_file_info* fi) {
  DirHandle* d = HandleOf(fi);
  UserDescriptorShare::Instance().Forget(dirfd(d->dp));
  closedir(d->dp);
  delete d;
  return 0;
}
