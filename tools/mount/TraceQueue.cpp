/*
 * Adders append lines to one string under the mutex and wake the writer through `work`. The writer
 * swaps out the whole backlog, adds a line with the dropped count, writes with the mutex released,
 * then signals `written` for Flush. The destructor sets `stopping`; the writer returns only once
 * nothing is left.
 */
#include "tools/mount/TraceQueue.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "utils/io/Print.h"

TraceQueue::TraceQueue(int descriptor, size_t backlog_limit)
    : descriptor(descriptor), backlog_limit(backlog_limit), writer([this] { Run(); }) {}

TraceQueue::~TraceQueue() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  work.notify_one();
  writer.join();
}

void TraceQueue::Add(std::string_view line) noexcept {
  {
    std::lock_guard lock(mutex);
    // The bound counts the newline: with a limit of 10 and 6 bytes queued, a 4-byte line needs 11
    // and is dropped.
    if (backlog.size() + line.size() + 1 > backlog_limit || !Append(line)) {
      ++dropped;
      return;
    }
  }
  work.notify_one();
}

bool TraceQueue::Append(std::string_view line) noexcept {
  try {
    // Reserving first puts the only allocation before any append, so a line is stored whole or not
    // at all.
    backlog.reserve(backlog.size() + line.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  backlog.append(line);
  backlog.push_back('\n');
  return true;
}

bool TraceQueue::Flush(std::chrono::milliseconds patience) {
  std::unique_lock lock(mutex);
  // `writing` matters because a batch taken out of the backlog leaves it empty before the batch is
  // written.
  return written.wait_for(lock, patience,
                          [this] { return backlog.empty() && dropped == 0 && !writing; });
}

void TraceQueue::Run() {
  std::string batch;
  std::unique_lock lock(mutex);
  while (true) {
    work.wait(lock, [this] { return stopping || !backlog.empty() || dropped != 0; });
    // Woken with nothing queued means stopping, so the thread ends only after the backlog is
    // written.
    if (backlog.empty() && dropped == 0) return;
    batch.clear();
    batch.swap(backlog);
    if (dropped != 0) {
      batch += fmt::format("tamo-mount: {} trace lines dropped: standard output was not taken\n",
                           dropped);
      dropped = 0;
    }
    writing = true;
    lock.unlock();
    WriteAll(batch);
    lock.lock();
    writing = false;
    written.notify_all();
  }
}

// An output that fails for good (closed, full disk) loses the batch; the
// lines that follow are tried again.
void TraceQueue::WriteAll(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
    if (count == -1 && errno == EINTR) continue;
    if (count <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(count));
  }
}
