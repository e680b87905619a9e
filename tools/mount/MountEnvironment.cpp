/*
 * Reads the command line the way libfuse will, picking out the mount point and the subdir module's
 * options, and exports them to the environment after realpath resolves them. ScanArguments gathers
 * what it finds in one pass, and ExportMountEnvironment then resolves and sets each value,
 * skipping any it cannot find.
 */
#include "tools/mount/MountEnvironment.h"

#include <limits.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

// subdir_module is set once any option list names the module, while subdir holds the value from
// the last list that has a "subdir=" option.
struct MountArguments {
  std::optional<std::string_view> mountpoint;
  bool subdir_module = false;
  std::optional<std::string_view> subdir;
};

// An option begins at the list's start or right after a comma.
bool StartsAnOption(std::string_view list, size_t at) {
  return at == 0 || list[at - 1] == ',';
}

// "modules=" names the subdir module within its own value, alone or among
// ':'-separated modules.
bool NamesSubdirModule(std::string_view list) {
  // In "modules=subdir,subdir=x", "subdir" is found at 8, before the comma at 14, with '=' before
  // it and ',' after it, so the module is named.
  const size_t modules = list.find("modules=");
  if (modules == std::string_view::npos || !StartsAnOption(list, modules)) return false;
  const size_t subdir = list.find("subdir", modules);
  if (subdir == std::string_view::npos) return false;
  const size_t value_end = list.find(',', modules);
  if (value_end != std::string_view::npos && subdir > value_end) return false;
  const char before = list[subdir - 1];
  const size_t after = subdir + 6;
  return (before == '=' || before == ':') &&
         (after == list.size() || list[after] == ',' || list[after] == ':');
}

std::optional<std::string_view> SubdirValue(std::string_view list) {
  const size_t option = list.find("subdir=");
  if (option == std::string_view::npos || !StartsAnOption(list, option)) return std::nullopt;
  // 7 is the length of "subdir="; the value runs to the next comma or to the list's end.
  const size_t start = option + 7;
  const size_t end = list.find(',', start);
  return list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

MountArguments ScanArguments(int argc, char** argv) {
  MountArguments found;
  bool option_list_next = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    const std::string_view argument = argv[i];
    if (argument.starts_with('-')) {
      // A dash argument ending in 'o', such as "-o", makes the next argument an option list.
      option_list_next = argument.ends_with('o');
      // After a "--" that is second to last, the last argument alone is the mount point and the
      // scan stops.
      if (!option_list_next && argument.size() > 1 && argument[1] == '-' && i == argc - 2 &&
          argv[argc - 1] != nullptr) {
        found.mountpoint = argv[argc - 1];
        break;
      }
    } else if (!option_list_next) {
      // A later bare argument replaces an earlier one as the mount point.
      found.mountpoint = argument;
    } else {
      found.subdir_module = found.subdir_module || NamesSubdirModule(argument);
      if (auto value = SubdirValue(argument)) found.subdir = value;
      option_list_next = false;
    }
  }
  return found;
}

std::string WithoutTrailingSlash(std::string_view path) {
  // Only one trailing slash is removed.
  if (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

std::optional<std::string> Resolve(const std::string& path) {
  char resolved[PATH_MAX];
  // A path that cannot be resolved gives nothing, so the mount point is then not exported, while
  // the subdir falls back to its unresolved text.
  if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

}  // namespace

void ExportMountEnvironment(int argc, char** argv) {
  const MountArguments found = ScanArguments(argc, argv);
  if (!found.mountpoint) return;
  if (auto mountpoint = Resolve(WithoutTrailingSlash(*found.mountpoint))) {
    setenv("QZ_MOUNTPOINT", mountpoint->c_str(), 1);
  }
  if (found.subdir_module && found.subdir && !found.subdir->empty()) {
    const std::string subdir = WithoutTrailingSlash(*found.subdir);
    setenv("QZ_MOUNTSUBDIR", Resolve(subdir).value_or(subdir).c_str(), 1);
  }
}
