/*
 * Walks the whole path once, at construction, and keeps the O_PATH result; Stat asks that held
 * file by AT_EMPTY_PATH, following no link.
 */
#include "tools/mount/HostObject.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

namespace {

Walked WalkToFile(const char* path) {
  WalkStart start = StartOfWalk(path);
  return WalkBelow(std::move(start.folder), start.rest, O_PATH | O_NOFOLLOW, start.crossings);
}

}  // namespace

HostObject::HostObject(const char* path) : path_(path), file_(WalkToFile(path)) {}

int HostObject::Stat(struct stat& st) const {
  return fstatat(descriptor(), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
}
