#include "tools/sidefiles/pieces/PiecesRun.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/sidefiles/WarningReport.h"
#include "tools/sidefiles/pieces/CopyOutput.h"
#include "tools/sidefiles/pieces/CutFinder.h"
#include "tools/sidefiles/pieces/HeldOutput.h"
#include "tools/sidefiles/pieces/PieceFeed.h"
#include "tools/sidefiles/pieces/PiecesOptions.h"
#include "tools/sidefiles/pieces/PlannerChildren.h"
#include "tools/sidefiles/pieces/PlannerProgram.h"
#include "tools/sidefiles/pieces/UniqueFd.h"
#include "tools/sidefiles/pieces/WarningMerger.h"

namespace sidefiles {

namespace {

// The status of the run's own failures, as the planner's.
constexpr int kFailStatus = 2;
constexpr int kNoPlannerStatus = 127;

// Pieces started and not yet written, per job: a job that is done early
// takes another piece while an earlier one still runs, but the plans that
// wait for an earlier piece do not pile up without bound.
constexpr uint64_t kPiecesPerJob = 4;
// The most listing bytes of a piece by default: its plans, about as many
// bytes, then fit in what a piece may hold while it waits, so that it runs to
// its end; smaller pieces spend more on starting planners.
constexpr uint64_t kMostDefaultPieceBytes = 16 << 20;
// How soon the plans of the piece being written follow its planner's.
constexpr int kWritePlansEveryMilliseconds = 10;
// A running job holds its pidfd, its two outputs and its report of
// warnings; a piece that waits to be written holds all but the pidfd.
constexpr uint64_t kDescriptorsPerJob = 4 + 3 * (kPiecesPerJob - 1);
constexpr uint64_t kSpareDescriptors = 32;

void Report(const std::string& message) {
  const std::string line = PiecesMessageLine(message);
  [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
}

std::string ErrorText(int error) { return std::strerror(error); }

// A standard descriptor that is closed gets /dev/null for reading, so that
// no descriptor the run opens takes its number and writes to it still fail.
void HoldStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      if (open("/dev/null", O_RDONLY) != fd) std::exit(kFailStatus);
    }
  }
}

uint64_t CpuCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<uint64_t>(std::max(CPU_COUNT(&set), 1));
}

// The most jobs whose descriptors the process may hold.
uint64_t JobsWithinDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT32_MAX;
  const uint64_t usable = limit.rlim_cur > kSpareDescriptors ? limit.rlim_cur - kSpareDescriptors : 0;
  return std::max<uint64_t>(usable / kDescriptorsPerJob, 1);
}

// Whether standard output and error are the same file: then a child gets one
// file for both, which keeps its plans and messages in the order it wrote
// them.
bool OutputAndErrorShareAFile() {
  struct stat out {}, err {};
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// One piece: the child that plans it, and the unnamed files that hold what
// it writes until its turn to be written.
struct PieceRun {
  uint64_t number = 0;
  uint64_t first_line = 0;
  pid_t pid = -1;
  UniqueFd pidfd;
  UniqueFd out;
  UniqueFd err;  // none when the child writes its messages to `out`
  UniqueFd warnings;
  std::optional<int> status;
  // The bytes of `out` written while the piece ran.
  uint64_t written = 0;
};

class PiecesRun {
 public:
  PiecesRun(UniqueFd listing, uint64_t jobs, uint64_t piece_bytes, std::string planner)
      : listing_(std::move(listing)),
        jobs_(jobs),
        finder_(listing_.get(), piece_bytes),
        children_(listing_.get(), std::move(planner), jobs),
        one_output_(OutputAndErrorShareAFile()),
        copy_buffer_(new char[kCopyBytes]) {
    if (held_.error() != 0) {
      Fail("cannot share memory with the pieces: " + ErrorText(held_.error()));
    }
    children_.StopOnSignals();
  }

  int Run() {
    for (;;) {
      // Writing first makes room for the pieces to start.
      WritePieces();
      StartPieces();
      if (runs_.empty()) {
        // Count lines that cannot be written are lost, as one process loses them.
        const std::string count_lines = merger_.CountLines();
        WriteAll(one_output_ ? STDOUT_FILENO : STDERR_FILENO, count_lines.data(),
                 count_lines.size());
        return 0;
      }
      WaitForChildren();
    }
  }

 private:
  [[noreturn]] void Stop(int status) {
    children_.StopAll();
    std::exit(status);
  }

  [[noreturn]] void Fail(const std::string& message, int status = kFailStatus) {
    Report(message);
    Stop(status);
  }

  UniqueFd UnnamedFile(const char* name) {
    UniqueFd file(memfd_create(name, MFD_CLOEXEC));
    if (!file) Fail("cannot make a file for the output of a piece: " + ErrorText(errno));
    return file;
  }

  void StartPieces() {
    while (!finder_done_ && !failed_ && running_ < jobs_ && runs_.size() < jobs_ * kPiecesPerJob) {
      const std::optional<Piece> piece = finder_.Next();
      if (!piece) {
        if (!finder_.error().empty()) Fail(finder_.error());
        finder_done_ = true;
        return;
      }
      StartPiece(*piece);
    }
  }

  void StartPiece(const Piece& piece) {
    PieceRun run;
    run.number = pieces_started_++;
    run.first_line = piece.first_line;
    run.out = UnnamedFile("plans");
    if (!one_output_) run.err = UnnamedFile("messages");
    run.warnings = UnnamedFile("warnings");
    PieceJob job{.number = run.number,
                 .held = &held_,
                 .first_line = piece.first_line,
                 .input = {},
                 .out = run.out.get(),
                 .err = run.err ? run.err.get() : run.out.get(),
                 .report = run.warnings.get()};
    // The bucket line in force comes first, numbered as the line before.
    if (piece.bucket.bytes != 0) {
      job.input.push_back(piece.bucket);
      --job.first_line;
    }
    job.input.push_back(piece.range);
    run.pid = children_.Start(job);
    if (run.pid < 0) Fail("cannot start a piece: " + ErrorText(errno));
    run.pidfd = UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, run.pid, 0)));
    if (!run.pidfd) Fail("cannot watch a piece: " + ErrorText(errno));
    ++running_;
    runs_.push_back(std::move(run));
  }

  // Writes, in listing order, the pieces that are done, and the plans so far
  // of the first one that is not; the first failed one ends the run with its
  // status.
  void WritePieces() {
    while (!runs_.empty() && runs_.front().status) {
      PieceRun& run = runs_.front();
      const uint64_t run_number = run.number;
      const int status = *run.status;
      const MessageEdits edits = merger_.Next(WarningsOf(run), status != 0);
      const std::string count_lines = edits.counts_at ? merger_.CountLines() : "";
      if (!run.err) {
        if (!CopyEdited(run.out.get(), STDOUT_FILENO, edits, count_lines, copy_buffer_.get())) {
          FailToWritePlans();
        }
      } else {
        WritePlans(run, UINT64_MAX);
        // Messages that cannot be written are lost, as one process loses them.
        CopyEdited(run.err.get(), STDERR_FILENO, edits, count_lines, copy_buffer_.get());
      }
      if (status != 0) {
        // tamo-sidefiles says itself why it stopped; anything else is told here.
        if (status == kFailStatus) Stop(status);
        Fail("the piece from line " + std::to_string(run.first_line) + " ended with status " +
                 std::to_string(status),
             status);
      }
      runs_.pop_front();
      held_.SetFront(run_number + 1);
    }
    if (PlansComeAsWritten()) {
      PieceRun& run = runs_.front();
      struct stat status {};
      if (fstat(run.out.get(), &status) == 0) {
        WritePlans(run, static_cast<uint64_t>(status.st_size));
      }
    }
  }

  // Whether the piece being written runs and its plans, apart from its
  // messages, are written as they come.
  bool PlansComeAsWritten() const {
    return !runs_.empty() && !runs_.front().status && runs_.front().err;
  }

  // The plans of `run` that are not written yet, up to byte `end`; what is
  // written is let go.
  void WritePlans(PieceRun& run, uint64_t end) {
    if (!CopyRange(run.out.get(), STDOUT_FILENO, run.written, end, copy_buffer_.get())) {
      FailToWritePlans();
    }
    if (end == UINT64_MAX || end <= run.written) return;
    run.written = end;
    held_.SetWritten(end);
    HeldOutput::Release(run.out.get(), end);
  }

  [[noreturn]] void FailToWritePlans() { Fail("cannot write the plan: " + ErrorText(errno)); }

  // What the piece reported of its recurring warnings: all of them when it
  // ended well; a piece that failed may have stopped anywhere.
  PieceWarnings WarningsOf(const PieceRun& run) {
    std::optional<PieceWarnings> warnings = ReadPieceWarnings(run.warnings.get());
    if (*run.status != 0) return warnings.value_or(PieceWarnings{});
    if (!warnings || !warnings->counts_at) {
      Fail("the piece from line " + std::to_string(run.first_line) +
           " reported its warnings in a form not understood");
    }
    return *std::move(warnings);
  }

  void WaitForChildren() {
    std::vector<pollfd> watched;
    std::vector<PieceRun*> owners;
    for (PieceRun& run : runs_) {
      if (!run.pidfd) continue;
      watched.push_back({.fd = run.pidfd.get(), .events = POLLIN, .revents = 0});
      owners.push_back(&run);
    }
    const int timeout = PlansComeAsWritten() ? kWritePlansEveryMilliseconds : -1;
    if (poll(watched.data(), watched.size(), timeout) < 0) {
      if (errno == EINTR) return;
      Fail("cannot wait for the pieces: " + ErrorText(errno));
    }
    for (size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents != 0) Ended(*owners[i]);
    }
  }

  // A piece whose child ended: a failure stops every piece after it.
  void Ended(PieceRun& run) {
    run.status = children_.Reap(run.pid);
    run.pidfd.Reset();
    --running_;
    if (*run.status == 0 || (failed_ && *failed_ < run.number)) return;
    failed_ = run.number;
    for (const PieceRun& other : runs_) {
      if (other.number > run.number && other.pidfd) PlannerChildren::Kill(other.pid);
    }
  }

  const UniqueFd listing_;
  const uint64_t jobs_;
  CutFinder finder_;
  PlannerChildren children_;
  const bool one_output_;
  const std::unique_ptr<char[]> copy_buffer_;
  WarningMerger merger_;
  HeldOutput held_;
  // The pieces started and not yet written, in listing order.
  std::deque<PieceRun> runs_;
  uint64_t pieces_started_ = 0;
  uint64_t running_ = 0;
  bool finder_done_ = false;
  // The first piece, in listing order, that failed: later ones are not wanted.
  std::optional<uint64_t> failed_;
};

}  // namespace

int RunPieces(int argc, const char* const* argv) {
  IgnoreBrokenPipes();
  HoldStandardDescriptors();
  const PiecesOptions options = ParsePiecesOptions(argc, argv);
  if (!options.error.empty()) {
    Report(options.error);
    return kFailStatus;
  }
  if (!options.info.empty()) {
    const std::string text = options.info + "\n";
    if (!WriteAll(STDOUT_FILENO, text.data(), text.size())) {
      Report("cannot write to standard output: " + ErrorText(errno));
      return kFailStatus;
    }
    return 0;
  }

  // Opened once: every piece is read from this descriptor, whatever the
  // name comes to stand for meanwhile. A FIFO must not block the open.
  UniqueFd listing(open(options.listing.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!listing) {
    Report("cannot open the listing " + options.listing + ": " + ErrorText(errno));
    return kFailStatus;
  }
  struct stat status {};
  if (fstat(listing.get(), &status) != 0) {
    Report("cannot read the listing " + options.listing + ": " + ErrorText(errno));
    return kFailStatus;
  }
  if (!S_ISREG(status.st_mode)) {
    Report("the listing is not a file: " + options.listing +
           " (its pieces are read by byte offset)");
    return kFailStatus;
  }
  std::string planner = FindPlanner();
  if (planner.empty()) {
    Report("tamo-sidefiles is neither beside tamo-sidefiles-pieces nor on PATH");
    return kNoPlannerStatus;
  }

  const uint64_t jobs =
      std::min(options.jobs != 0 ? options.jobs : CpuCount(), JobsWithinDescriptorLimit());
  // As many pieces a job as may wait to be written.
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  const uint64_t pieces = kPiecesPerJob * jobs;
  const uint64_t piece_bytes =
      options.piece_bytes != 0
          ? options.piece_bytes
          : std::clamp<uint64_t>((size + pieces - 1) / pieces, 1, kMostDefaultPieceBytes);
  PiecesRun run(std::move(listing), jobs, piece_bytes, std::move(planner));
  return run.Run();
}

}  // namespace sidefiles
