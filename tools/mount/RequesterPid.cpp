/*
 * Finds which process is behind the current request. When the thread group is asked for, it reads
 * Tgid from /proc and falls back to the process group.
 */
#include "tools/mount/RequesterPid.h"

#include <unistd.h>

#include <cstdio>

#include "tools/mount/Requester.h"

pid_t ReadTgid(int pid) {
  char path[512];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  FILE* status = std::fopen(path, "r");
  if (status == nullptr) return -1;
  pid_t tgid = -1;
  char line[512];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    int value;
    // Lines are scanned until one parses as Tgid; if none does, -1 is returned.
    if (std::sscanf(line, "Tgid: %d", &value) == 1) {
      tgid = value;
      break;
    }
  }
  std::fclose(status);
  return tgid;
}

pid_t GetRequesterPid(int flag) {
  const fuse_context* request = CurrentRequest();
  const pid_t pid = request != nullptr ? request->pid : getpid();
  if (flag == 0) return pid;
  const pid_t tgid = ReadTgid(pid);
  return tgid >= 0 ? tgid : getpgid(pid);
}
