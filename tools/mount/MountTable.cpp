/*
 * Parses the kernel's per-process mount table, /proc/self/mountinfo, into MountEntry records, and
 * finds a mount by the id that statx reports for a descriptor. Each lookup rereads the whole
 * table, so what it returns is the table as it stands at that call.
 */
#include "tools/mount/MountTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <utility>

namespace {

// The next field separated by spaces, moved past.
std::string_view NextField(std::string_view& line) {
  // On a line left with only spaces, this gives an empty field and empties the line, which ends
  // the loop over optional fields.
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const size_t end = std::min(line.find(' '), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be one number: "12x" and "" both fail, as does a value that overflows
  // Number.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The table writes a space, tab, newline and backslash in a path as '\'
// and three octal digits.
std::string Unescaped(std::string_view field) {
  std::string text;
  for (size_t at = 0; at < field.size(); ++at) {
    unsigned code = 0;
    // Given "a\040b", the backslash is followed by the octal digits 040, which read in base 8 give
    // 32, a space, and at skips past them. A backslash without three octal digits after it is kept
    // as it is.
    if (field[at] == '\\' && at + 4 <= field.size() &&
        std::from_chars(field.data() + at + 1, field.data() + at + 4, code, 8).ptr ==
            field.data() + at + 4) {
      text += static_cast<char>(code);
      at += 3;
    } else {
      text += field[at];
    }
  }
  return text;
}

}  // namespace

bool ParseMountEntry(std::string_view line, MountEntry& entry) {
  const std::string_view id = NextField(line);
  const std::string_view parent = NextField(line);
  const std::string_view device = NextField(line);
  const std::string_view root = NextField(line);
  const std::string_view point = NextField(line);
  // The third field is major:minor, such as "0:23".
  const size_t colon = device.find(':');
  unsigned major = 0, minor = 0;
  // A line without the first five fields or with an id that is not a number fails, and
  // ReadMountTable skips it.
  if (point.empty() || colon == std::string_view::npos || !ParseNumber(id, entry.id) ||
      !ParseNumber(parent, entry.parent) || !ParseNumber(device.substr(0, colon), major) ||
      !ParseNumber(device.substr(colon + 1), minor)) {
    return false;
  }
  entry.device = makedev(major, minor);
  entry.root = Unescaped(root);
  entry.point = Unescaped(point);
  // Optional fields, as many as there are, end with a lone "-".
  entry.type.clear();
  entry.super_options.clear();
  // This skips the mount options; the loop then passes optional fields up to the "-", after which
  // come the type, the source (skipped) and the super options.
  NextField(line);
  for (std::string_view field = NextField(line); !field.empty(); field = NextField(line)) {
    if (field != "-") continue;
    entry.type = Unescaped(NextField(line));
    NextField(line);
    entry.super_options = Unescaped(NextField(line));
    break;
  }
  return true;
}

std::vector<MountEntry> ReadMountTable() {
  std::vector<MountEntry> mounts;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    MountEntry entry;
    if (ParseMountEntry(line, entry)) mounts.push_back(std::move(entry));
  }
  return mounts;
}

std::optional<MountEntry> MountWithId(int mount_id) {
  for (MountEntry& mount : ReadMountTable()) {
    // Returns the first entry with that id, or nothing once the mount has left the table.
    if (mount.id == mount_id) return std::move(mount);
  }
  return std::nullopt;
}

std::string MountRoot(int mount_id) {
  std::optional<MountEntry> mount = MountWithId(mount_id);
  return mount ? std::move(mount->root) : "";
}

int MountIdOf(int descriptor) {
  struct statx attributes {};
  // Asks for the mount id of the descriptor itself (AT_EMPTY_PATH), following no link and forcing
  // no sync; -1 when the call fails or the kernel does not report the id.
  if (statx(descriptor, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
            STATX_MNT_ID, &attributes) != 0 ||
      (attributes.stx_mask & STATX_MNT_ID) == 0) {
    return -1;
  }
  return static_cast<int>(attributes.stx_mnt_id);
}
