// tamo-mount: shows the host tree under the mount point, passing every
// operation through to the same path on the host.

#include <fuse.h>
#include <sys/stat.h>

#include <vector>

#include "tools/mount/CoveredFolder.h"
#include "tools/mount/MountEnvironment.h"
#include "tools/mount/PassthroughOperations.h"
#include "tools/mount/RequesterCredentials.h"
#include "tools/mount/Trace.h"

namespace {

// What is left of the trace at exit gets this long to reach an output that
// may be blocked.
constexpr std::chrono::seconds kTracePatience{1};

}  // namespace

int main(int argc, char** argv) {
  ExportMountEnvironment(argc, argv);
  // Before mounting, while the path still leads to the folder the mount covers.
  if (auto mountpoint = ResolvedMountPoint(argc, argv)) HoldCoveredFolder(*mountpoint);
  umask(0);
  CaptureDaemonCredentials();
  // Inode numbers of the host are shown as they are. libfuse keeps pointers
  // into the vector until the process ends.
  static std::vector<char*> arguments;
  arguments.reserve(argc + 3);
  arguments.push_back(argv[0]);
  arguments.push_back(const_cast<char*>("-o"));
  arguments.push_back(const_cast<char*>("use_ino"));
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  arguments.push_back(nullptr);
  const int status = fuse_main_real(argc + 2, arguments.data(), &PassthroughOperations,
                                    sizeof PassthroughOperations, nullptr);
  FlushTrace(kTracePatience);
  return status;
}
