/*
 * Reads a requesting thread's supplementary groups from its /proc task status file. ReadStatus
 * loads the whole file, growing its buffer as needed, and ParseStatusGroups takes the numbers
 * after the Groups: label. Any failure, from the open to a malformed number, yields an empty list.
 */
#include "tools/mount/RequesterGroups.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>

namespace {

// A status file is about 1.5 KiB, more with many groups.
constexpr size_t kFirstRead = 4096;

// The whole file: the kernel fills a read as far as the file goes, so a
// read that leaves room at the end has reached it.
bool ReadStatus(pid_t tid, std::string& text) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/status", tid, tid);
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor == -1) return false;
  text.resize(kFirstRead);
  size_t length = 0;
  bool ok = true;
  while (true) {
    // A full buffer is doubled before the next read, for example from 4096 to 8192 bytes.
    if (length == text.size()) text.resize(text.size() * 2);
    const ssize_t count = read(descriptor, text.data() + length, text.size() - length);
    if (count == -1 && errno == EINTR) continue;
    if (count <= 0) {
      // A read error marks the text as failed; a count of 0 is the end of the file.
      ok = count == 0;
      break;
    }
    length += static_cast<size_t>(count);
    // A full read may have more behind it, so the loop grows the buffer and reads again.
    if (length < text.size()) break;
  }
  close(descriptor);
  text.resize(length);
  return ok;
}

}  // namespace

std::vector<gid_t> ParseStatusGroups(std::string_view status) {
  // The leading newline makes the label match only at the start of a line; a last line without its
  // newline gives no groups.
  constexpr std::string_view kLabel = "\nGroups:";
  const size_t label = status.find(kLabel);
  if (label == std::string_view::npos) return {};
  const size_t start = label + kLabel.size();
  const size_t end = status.find('\n', start);
  if (end == std::string_view::npos) return {};
  std::vector<gid_t> groups;
  const char* at = status.data() + start;
  const char* const line_end = status.data() + end;
  while (true) {
    while (at < line_end && (*at == ' ' || *at == '\t')) ++at;
    if (at == line_end) return groups;
    gid_t group;
    const auto [next, error] = std::from_chars(at, line_end, group);
    // Each number must end at a blank or at the line's end, so "10 20x" rejects the whole line.
    if (error != std::errc() || (next != line_end && *next != ' ' && *next != '\t')) return {};
    groups.push_back(group);
    at = next;
  }
}

std::vector<gid_t> RequesterGroups(pid_t tid) {
  std::string status;
  if (tid <= 0 || !ReadStatus(tid, status)) return {};
  return ParseStatusGroups(status);
}
