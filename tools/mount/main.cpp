// tamo-mount: shows the host tree under the mount point, passing every
// operation through to the same path on the host.

#include <fuse.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/mount/DescriptorLimit.h"
#include "tools/mount/MountEnvironment.h"
#include "tools/mount/MountStartup.h"
#include "tools/mount/OwnMount.h"
#include "tools/mount/PassthroughOperations.h"
#include "tools/mount/RequesterCredentials.h"
#include "tools/mount/Trace.h"

namespace {

// What is left of the trace at exit gets this long to reach an output that
// may be blocked.
constexpr std::chrono::seconds kTracePatience{1};

}  // namespace

int main(int argc, char** argv) {
  const auto help_or_version = HelpOrVersionArguments(argc, argv);
  if (!help_or_version) return 1;
  if (!help_or_version->empty()) return ShowHelpOrVersion(argv[0], *help_or_version, TAMO_VERSION);
  // libfuse keeps pointers into the vector until the process ends.
  static std::vector<char*> arguments = LibfuseArguments(argc, argv);
  std::optional<size_t> user_descriptors;
  if (!TakeUserDescriptorsOption(arguments, user_descriptors)) return 1;
  const std::optional<std::string> mountpoint = FolderMountPoint(arguments);
  if (!mountpoint || !SubdirIsFolder(arguments) || !SharingIsSound(arguments)) return 1;
  ExportMountEnvironment(argc, argv);
  // Before mounting, while the path still leads to the folder the mount
  // covers; a mount whose covered folder is unknown could not be walked.
  if (const int error = HoldCoveredFolder(*mountpoint); error != 0) {
    std::fprintf(stderr, "tamo-mount: %s: %s\n", mountpoint->c_str(), std::strerror(error));
    return 1;
  }
  umask(0);
  RaiseDescriptorLimit();
  ShareDescriptorsAmongUsers(user_descriptors);
  CaptureDaemonCredentials();
  const int status = fuse_main_real(int(arguments.size()) - 1, arguments.data(),
                                    &PassthroughOperations, sizeof PassthroughOperations, nullptr);
  FlushTrace(kTracePatience);
  return status;
}
