#pragma once

// Lines on their way to an output descriptor that may block (a pipe nobody
// reads, a stopped terminal). Whoever adds a line only appends it to memory;
// a writer thread of the queue's own does the writing. While the output does
// not take them, lines pile up to a bound; beyond it they are dropped and
// counted, and the count is written as a line of its own once the output
// moves again. So a blocked output can hold up the writer thread, but never
// the threads that add lines.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class TraceQueue {
 public:
  // Starts the writer thread, which inherits the calling thread's credentials.
  TraceQueue(int descriptor, size_t backlog_limit);
  // Waits until everything added is written, so destroy a queue only when its
  // output takes what is left.
  ~TraceQueue();
  TraceQueue(const TraceQueue&) = delete;
  TraceQueue& operator=(const TraceQueue&) = delete;

  // Adds the line and a newline; never waits for the output. A line that
  // does not fit (or cannot be stored) is dropped and counted.
  void Add(std::string_view line) noexcept;
  // Waits up to `patience` for everything added so far to be written;
  // whether it was.
  bool Flush(std::chrono::milliseconds patience);

 private:
  // With the mutex held: false when there is no memory for the line.
  bool Append(std::string_view line) noexcept;
  void Run();
  void WriteAll(std::string_view bytes) const;

  const int descriptor;
  const size_t backlog_limit;
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable written;
  std::string backlog;
  size_t dropped = 0;
  // The writer is writing a batch it has taken out of the backlog.
  bool writing = false;
  bool stopping = false;
  std::thread writer;
};
