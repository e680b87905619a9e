/*
 * Finds the calling thread's libfuse request; a context with a null fuse field counts as none, so
 * it yields no uid.
 */
#include "tools/mount/Requester.h"

const fuse_context* CurrentRequest() {
  const fuse_context* context = fuse_get_context();
  if (context == nullptr || context->fuse == nullptr) return nullptr;
  return context;
}

std::optional<uid_t> CurrentRequesterUid() {
  const fuse_context* context = CurrentRequest();
  if (context == nullptr) return std::nullopt;
  return context->uid;
}
