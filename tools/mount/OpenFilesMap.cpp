/*
 * Keeps two maps that point at each other: byName takes a (requester uid, path) key to a
 * descriptor, and byHandle takes that descriptor to an entry holding an iterator back into byName,
 * the mode, a reference count and whether to close. Each change updates both under the mutex;
 * std::map iterators stay valid while other entries come and go. Lookups key on the calling
 * thread's requester, so they find only entries registered under the same uid.
 */
#include "tools/mount/OpenFilesMap.h"

#include <unistd.h>

#include "tools/mount/Requester.h"

namespace {

constexpr int kNoUid = -1;

// Unsigned as the kernel hands it over; -1 only for a thread without request.
std::string UidText(int uid) {
  // A uid above INT_MAX is kept as a negative int and printed back unsigned: 3000000000 is stored
  // as -1294967296 and shows as 3000000000.
  return uid == kNoUid ? std::string("-1") : std::to_string(static_cast<unsigned>(uid));
}

}  // namespace

OpenFilesMap::OpenFilesMap(RequesterFunction requester, LogFunction log)
    : requester(requester), log(log), closeFunction(::close) {}

OpenFilesMap::OpenFilesMap() : OpenFilesMap(CurrentRequesterUid, EmitTraceLine) {}

OpenFilesMap& OpenFilesMap::Instance() {
  static OpenFilesMap instance;
  return instance;
}

void OpenFilesMap::SetCloseFunction(CloseFunction fn) {
  std::lock_guard lock(mutex);
  // Set under the mutex because RemoveMapping copies closeFunction while holding it.
  closeFunction = fn != nullptr ? fn : ::close;
}

OpenFilesMap::Key OpenFilesMap::MakeKey(const char* path, PendingLog& pending) {
  const std::optional<uid_t> uid = requester();
  // Threads serving no request all share uid -1 in the key.
  Key key(uid ? static_cast<int>(*uid) : kNoUid, path);
  pending.Add("Returning pair {}{}", UidText(key.first), key.second);
  return key;
}

bool OpenFilesMap::AddMapping(const char* path, int handle, int mode, bool closeOnRemove) {
  if (handle == -1 || path == nullptr || *path == '\0') return false;
  PendingLog pending(log);
  std::lock_guard lock(mutex);
  if (byHandle.contains(handle)) return false;
  auto [nameEntry, inserted] = byName.emplace(MakeKey(path, pending), handle);
  // When this requester already has a descriptor for the path, the first stays and this one is not
  // registered; the caller keeps charge of it.
  if (!inserted) return false;
  const MappingEntry& entry =
      byHandle.emplace(handle, MappingEntry{nameEntry, mode, 1, closeOnRemove}).first->second;
  handleCount.store(byHandle.size(), std::memory_order_release);
  pending.Add("OpenFilesMap::AddMapping Injected mapping {} to {} refcount {}", path, handle,
              entry.refcount);
  return true;
}

bool OpenFilesMap::RemoveMapping(int handle) {
  if (handle == -1) return false;
  PendingLog pending(log);
  CloseFunction closing = nullptr;
  {
    std::lock_guard lock(mutex);
    auto found = byHandle.find(handle);
    if (found == byHandle.end()) return false;
    MappingEntry& entry = found->second;
    const auto& [uid, path] = entry.nameEntry->first;
    // Post-decrement: a count of 3 becomes 2 and returns; only a count of 1 goes on to erase the
    // entry.
    if (entry.refcount-- > 1) {
      pending.Add("OpenFilesMap::RemoveMapping found mapping {} uid {} to {} refcount now {}", path,
                  UidText(uid), handle, entry.refcount);
      return true;
    }
    if (entry.closeOnRemove) {
      pending.Add("OpenFilesMap::RemoveMapping close {} uid {} handle {}", path, UidText(uid),
                  handle);
      closing = closeFunction;
    } else {
      pending.Add("OpenFilesMap::RemoveMapping erase but NOT close {} uid {} handle {}", path,
                  UidText(uid), handle);
    }
    // Copied first, because erasing from byHandle destroys the entry that holds it.
    const auto nameEntry = entry.nameEntry;
    byHandle.erase(found);
    byName.erase(nameEntry);
    handleCount.store(byHandle.size(), std::memory_order_release);
  }
  // Nobody can find the handle any more, and its number stays taken until
  // the close returns.
  if (closing != nullptr) closing(handle);
  return true;
}

int OpenFilesMap::GetMapping(const char* path) {
  if (path == nullptr) return -1;
  // With tracing off and nothing registered, the answer is -1 without the lock or the requester.
  if (!TraceEnabled() && handleCount.load(std::memory_order_acquire) == 0) return -1;
  PendingLog pending(log);
  std::lock_guard lock(mutex);
  const Key key = MakeKey(path, pending);
  auto found = byName.find(key);
  if (found == byName.end()) return -1;
  const int handle = found->second;
  // Every byName entry has its byHandle entry, so at() finds it; the caller owes RemoveMapping
  // this reference.
  const int refcount = ++byHandle.at(handle).refcount;
  pending.Add("OpenFilesMap::GetMapping uid {} found {} handle {} refcount {}", UidText(key.first),
              path, handle, refcount);
  return handle;
}

int OpenFilesMap::GetMode(int handle) {
  std::lock_guard lock(mutex);
  auto found = byHandle.find(handle);
  return found == byHandle.end() ? -1 : found->second.mode;
}

bool OpenFilesMap::CloseMapping(int handle) {
  if (handle == -1) return false;
  {
    std::lock_guard lock(mutex);
    auto found = byHandle.find(handle);
    if (found == byHandle.end()) return false;
    // With other references outstanding, RemoveMapping only drops one; the close waits for the
    // last.
    found->second.closeOnRemove = true;
  }
  return RemoveMapping(handle);
}

bool OpenFilesMap::RemoveMappingByPath(const char* path) {
  if (path == nullptr) return false;
  int handle;
  {
    PendingLog pending(log);
    std::lock_guard lock(mutex);
    auto found = byName.find(MakeKey(path, pending));
    if (found == byName.end()) return false;
    handle = found->second;
  }
  return RemoveMapping(handle);
}

int OpenFilesMap::TrackHandle(const char* path, int handle, int mode, int closeOnRemove) {
  return AddMapping(path, handle, mode, closeOnRemove != 0) ? handle : -1;
}

int OpenFilesMap::ReleaseHandle(int handle) {
  return RemoveMapping(handle) ? handle : -1;
}

int OpenFilesMap::ReleasePath(const char* path) {
  return RemoveMappingByPath(path) ? 0 : -1;
}

int OpenFilesMap::FindHandleWithMode(const char* path, int mask, int wanted) {
  const int handle = GetMapping(path);
  if (handle == -1) return -1;
  // With mask O_ACCMODE and wanted O_WRONLY, an O_RDWR entry fails and the reference GetMapping
  // added is given back.
  if ((GetMode(handle) & mask) == wanted) return handle;
  RemoveMapping(handle);
  return -1;
}
