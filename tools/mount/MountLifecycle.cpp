#include "tools/mount/MountLifecycle.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/mount/OpenFilesMap.h"
#include "tools/mount/OwnMount.h"
#include "tools/mount/RequesterPid.h"
#include "tools/mount/Trace.h"
#include "tools/mount/UserDescriptorShare.h"

namespace {

constexpr unsigned kDontMaskCapability = 0x40;
constexpr int kSetRequesterPidFunction = 0x8000;

using ControlEntryPoint = int (*)(int command, void* argument);

void RedirectStandardError() {
  const char* handle = std::getenv("VORNAXIS_ERROR_HANDLE");
  if (handle == nullptr) return;
  const int descriptor = static_cast<int>(std::strtol(handle, nullptr, 10));
  if (descriptor != 0) dup2(descriptor, STDERR_FILENO);
}

void AnnounceToControlEntryPoint() {
  auto control = reinterpret_cast<ControlEntryPoint>(dlsym(RTLD_DEFAULT, "__tamo_ctl"));
  if (control != nullptr) {
    control(kSetRequesterPidFunction, reinterpret_cast<void*>(&GetRequesterPid));
  }
}

}  // namespace

void* PassthroughInit(fuse_conn_info* conn) {
  OpenFilesMap::Instance().SetCloseFunction(CloseHeldDescriptor);
  conn->want &= ~kDontMaskCapability;
  RedirectStandardError();
  // The mount is made by now, and no walk has met it yet; what cannot be
  // told of it goes to the standard error just chosen.
  RecogniseOwnMount();
  StartTrace();
  AnnounceToControlEntryPoint();
  return fuse_get_context()->private_data;
}

void PassthroughDestroy(void*) {}
