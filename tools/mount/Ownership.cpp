#include "tools/mount/Ownership.h"

#include <unistd.h>

#include "tools/mount/Requester.h"
#include "tools/mount/RequesterCredentials.h"

int GiveToRequester(const char* path) {
  if (ActsAsRequester()) return 0;
  const fuse_context* request = CurrentRequest();
  if (request == nullptr) return lchown(path, geteuid(), getegid());
  return lchown(path, request->uid, request->gid);
}
