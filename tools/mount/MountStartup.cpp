#include "tools/mount/MountStartup.h"

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/mount/HostWalk.h"

namespace {

// Inode numbers of the host are shown as they are. Writes reach the daemon
// whole up to 128 KiB, instead of a call per 4 KiB page: that is the most
// libfuse 2.9 takes (its request buffer), and the most the kernel sends to a
// file system that does not negotiate larger requests, which libfuse 2.9
// cannot.
constexpr const char* kDefaultOptions = "use_ino,big_writes,max_write=131072";

// libfuse takes these alone or within an option list.
constexpr int kHelpOrVersionKey = 1;
const fuse_opt kHelpOrVersion[] = {
    FUSE_OPT_KEY("-h", kHelpOrVersionKey),        FUSE_OPT_KEY("--help", kHelpOrVersionKey),
    FUSE_OPT_KEY("-ho", kHelpOrVersionKey),       FUSE_OPT_KEY("-V", kHelpOrVersionKey),
    FUSE_OPT_KEY("--version", kHelpOrVersionKey), FUSE_OPT_END};

int CollectHelpOrVersion(void* found, const char* argument, int key, fuse_args*) {
  if (key == kHelpOrVersionKey) static_cast<std::vector<std::string>*>(found)->push_back(argument);
  return 1;
}

// How the mount is to be shared and served.
struct Sharing {
  bool allow_other = false;
  bool single_threaded = false;
};

constexpr int kAllowOtherKey = 2;
constexpr int kSingleThreadedKey = 3;
const fuse_opt kSharing[] = {FUSE_OPT_KEY("allow_other", kAllowOtherKey),
                             FUSE_OPT_KEY("-s", kSingleThreadedKey), FUSE_OPT_END};

int NoteSharing(void* found, const char*, int key, fuse_args*) {
  auto* sharing = static_cast<Sharing*>(found);
  if (key == kAllowOtherKey) sharing->allow_other = true;
  if (key == kSingleThreadedKey) sharing->single_threaded = true;
  return 1;
}

Sharing SharingOf(std::vector<char*>& arguments) {
  Sharing sharing;
  fuse_args args = FUSE_ARGS_INIT(int(arguments.size()) - 1, arguments.data());
  fuse_opt_parse(&args, &sharing, kSharing, NoteSharing);
  fuse_opt_free_args(&args);
  return sharing;
}

// Reports a failed write of the help or version text on the standard error
// the program started with; gives the exit status.
int CannotWriteOutput(int error) {
  std::fprintf(stderr, "tamo-mount: cannot write to standard output: %s\n", std::strerror(error));
  return 1;
}

constexpr std::string_view kDescription =
    "a FUSE file system that passes every operation under the mount point through to the same "
    "path on the host";

// Said with the usage, beside libfuse's own line for -s.
constexpr std::string_view kSharingNote =
    "With -o allow_other, -s is refused: served one request at a time, the mount would stop for "
    "every user while one user's request waits on the host.";

// tamo-mount's own option, which libfuse does not list.
constexpr std::string_view kUserDescriptorsNote =
    "    -o max_user_descriptors=N  the most host descriptors each user other than root may hold "
    "open through the mount (default: half the daemon's limit on open descriptors)";

// For a command line without a mount point, where libfuse would say only that
// it is missing.
constexpr const char* kUsage =
    "usage: tamo-mount MOUNTPOINT [-f] [-o OPTION,...]\n"
    "tamo-mount --help lists the options\n";

bool AsksForHelp(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
    return argument == "-h" || argument == "--help" || argument == "-ho";
  });
}

// libfuse's own reading of the command line: the mount point, which the
// caller frees, whether the daemon stays in the foreground, and in args a
// copy of the arguments for the later steps.
int ParseCommandLine(fuse_args& args, char** mountpoint, int* foreground = nullptr) {
  int multithreaded = 0;
  int stays = 0;
  const int parsed = fuse_parse_cmdline(&args, mountpoint, &multithreaded, &stays);
  if (foreground != nullptr) *foreground = stays;
  return parsed;
}

// The options of libfuse's subdir module, the last of each winning, as
// libfuse reads them.
struct SubdirModule {
  std::string modules;
  std::optional<std::string> folder;
};

constexpr int kModulesKey = 4;
constexpr int kSubdirKey = 5;
const fuse_opt kSubdirModule[] = {FUSE_OPT_KEY("modules=", kModulesKey),
                                  FUSE_OPT_KEY("subdir=", kSubdirKey), FUSE_OPT_END};

int NoteSubdirModule(void* found, const char* argument, int key, fuse_args*) {
  auto* module = static_cast<SubdirModule*>(found);
  const std::string_view option = argument;
  const std::string_view value = option.substr(option.find('=') + 1);
  if (key == kModulesKey) module->modules = value;
  if (key == kSubdirKey) module->folder = value;
  return 1;
}

// "modules=" lists the modules separated by ':'.
bool NamesSubdirModule(std::string_view modules) {
  while (!modules.empty()) {
    const size_t end = std::min(modules.find(':'), modules.size());
    if (modules.substr(0, end) == "subdir") return true;
    modules.remove_prefix(std::min(end + 1, modules.size()));
  }
  return false;
}

// Whether libfuse leaves the daemon in the folder it starts in.
bool StaysInTheForeground(std::vector<char*>& arguments) {
  fuse_args args = FUSE_ARGS_INIT(int(arguments.size()) - 1, arguments.data());
  char* mountpoint = nullptr;
  int foreground = 0;
  ParseCommandLine(args, &mountpoint, &foreground);
  std::free(mountpoint);
  fuse_opt_free_args(&args);
  return foreground != 0;
}

}  // namespace

std::optional<std::vector<std::string>> HelpOrVersionArguments(int argc, char** argv) {
  std::vector<std::string> found;
  fuse_args args = FUSE_ARGS_INIT(argc, argv);
  const int parsed = fuse_opt_parse(&args, &found, kHelpOrVersion, CollectHelpOrVersion);
  fuse_opt_free_args(&args);
  if (parsed == -1) return std::nullopt;
  return found;
}

int ShowHelpOrVersion(char* program, const std::vector<std::string>& arguments,
                      std::string_view version) {
  std::printf("tamo-mount %.*s: %.*s\n\n", int(version.size()), version.data(),
              int(kDescription.size()), kDescription.data());
  if (AsksForHelp(arguments)) {
    std::printf("%.*s\n\n%.*s\n\n", int(kSharingNote.size()), kSharingNote.data(),
                int(kUserDescriptorsNote.size()), kUserDescriptorsNote.data());
  }
  if (std::fflush(stdout) != 0) return CannotWriteOutput(errno);
  // libfuse writes its part to standard error and runs fusermount for its
  // version: one output keeps the lines in order. The first standard error
  // is kept to say when that output failed.
  const int first_stderr = dup(STDERR_FILENO);
  dup2(STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> texts = arguments;
  std::vector<char*> shown = {program};
  for (std::string& text : texts) shown.push_back(text.data());
  fuse_args args = FUSE_ARGS_INIT(int(shown.size()), shown.data());
  // fuse_main's steps, each printing its part of the text. Without a mount
  // point fuse_main would not release the channel it opened.
  char* mountpoint = nullptr;
  if (ParseCommandLine(args, &mountpoint) == 0) {
    if (fuse_chan* channel = fuse_mount(mountpoint, &args)) {
      fuse_operations none{};
      fuse* unused = fuse_new(channel, &args, &none, sizeof none, nullptr);
      if (unused != nullptr) {
        fuse_destroy(unused);
      } else {
        fuse_chan_destroy(channel);
      }
    }
  }
  std::free(mountpoint);
  fuse_opt_free_args(&args);
  // libfuse's text went to the unbuffered standard error, which keeps a
  // failed write in its error flag.
  const bool written = !std::ferror(stderr);
  const int error = errno;
  if (first_stderr != -1) {
    dup2(first_stderr, STDERR_FILENO);
    close(first_stderr);
  }
  return written ? 0 : CannotWriteOutput(error);
}

std::optional<std::string> FolderMountPoint(std::vector<char*>& arguments) {
  fuse_args args = FUSE_ARGS_INIT(int(arguments.size()) - 1, arguments.data());
  char* mountpoint = nullptr;
  const int parsed = ParseCommandLine(args, &mountpoint);
  fuse_opt_free_args(&args);
  if (parsed == -1) return std::nullopt;  // libfuse has said why.
  if (mountpoint == nullptr) {
    std::fputs(kUsage, stderr);
    return std::nullopt;
  }
  const std::string path = mountpoint;
  std::free(mountpoint);
  struct stat st;
  if (stat(path.c_str(), &st) == -1) {
    std::fprintf(stderr, "tamo-mount: %s: %s\n", path.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "tamo-mount: %s: the mount point is not a folder\n", path.c_str());
    return std::nullopt;
  }
  return path;
}

bool SubdirIsFolder(std::vector<char*>& arguments) {
  SubdirModule module;
  fuse_args args = FUSE_ARGS_INIT(int(arguments.size()) - 1, arguments.data());
  fuse_opt_parse(&args, &module, kSubdirModule, NoteSubdirModule);
  fuse_opt_free_args(&args);
  if (!NamesSubdirModule(module.modules) || !module.folder || module.folder->empty()) return true;
  const std::string& folder = *module.folder;
  const std::string reached =
      folder.starts_with('/') || StaysInTheForeground(arguments) ? folder : "/" + folder;
  const int opened = OpenWithoutLinks(AT_FDCWD, reached, O_PATH | O_DIRECTORY, 0, true);
  if (opened != -1) {
    close(opened);
    return true;
  }
  const int error = errno;
  std::fprintf(stderr, "tamo-mount: subdir=%s: %s%s\n", folder.c_str(), std::strerror(error),
               error == ELOOP ? " (the mount follows no symbolic link on the host)" : "");
  return false;
}

std::vector<char*> LibfuseArguments(int argc, char** argv) {
  std::vector<char*> arguments;
  arguments.reserve(argc + 3);
  arguments.push_back(argv[0]);
  arguments.push_back(const_cast<char*>("-o"));
  arguments.push_back(const_cast<char*>(kDefaultOptions));
  arguments.insert(arguments.end(), argv + 1, argv + argc);
  arguments.push_back(nullptr);
  return arguments;
}

bool SharingIsSound(std::vector<char*>& arguments) {
  const Sharing sharing = SharingOf(arguments);
  if (!sharing.allow_other) return true;
  if (sharing.single_threaded) {
    std::fprintf(stderr,
                 "tamo-mount: -s cannot serve other users (allow_other): one user's request "
                 "that waits on the host (a lease on a file of theirs, a FUSE mount of theirs "
                 "that does not answer) would stop every user's; leave out -s\n");
    return false;
  }
  if (geteuid() != 0) {
    std::fprintf(stderr,
                 "tamo-mount: warning: allow_other without root: every user is served with "
                 "the rights of uid %u\n",
                 unsigned(geteuid()));
  }
  return true;
}
