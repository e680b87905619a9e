/*
 * Runs one load worker in a forked child that has become a plain user, drives random file
 * operations through a mount, and hands the parent a report of what it wrote. Worker::Run picks
 * random steps until a deadline or until kMaxFaults faults are recorded. Each step changes a file
 * and updates an in-memory model: own-file contents and names, per-worker regions of shared files,
 * and appended log sequence numbers. Checking steps compare the mount against that model. The
 * child serializes the report into a memfd made before fork, and Finish waits for the child and
 * parses it back.
 */
#include "LoadWorker.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

#include "MountedTree.h"
#include "UserProcess.h"

namespace {

// Own files never grow past 48 KiB (49152 bytes); writes and truncations clamp to it.
constexpr size_t kMaxFileSize = 48 << 10;
constexpr size_t kMaxWrite = 6000;
constexpr size_t kMaxOpenFiles = 4;
// Run stops once this many faults are recorded, and Fault drops any beyond it.
constexpr size_t kMaxFaults = 20;
// Each worker's own folder holds at most these three names, so opens and renames keep colliding
// and replacing files.
const std::vector<std::string> kOwnNames = {"a", "b", "c"};

// Cuts or pads text with dots to kRecordSize-1 bytes and adds a newline, so every record is
// exactly kRecordSize bytes.
std::string Padded(std::string text) {
  text.resize(kRecordSize - 1, '.');
  return text + '\n';
}

// A length-prefixed sequence of byte strings.
class ReportWriter {
 public:
  // Each item is its decimal length, a newline, then the raw bytes with nothing after, so "ab"
  // becomes "2\nab". Bytes may hold newlines because the length marks their end.
  void Put(std::string_view bytes) {
    text += std::to_string(bytes.size()) + '\n';
    text += bytes;
  }
  void Put(size_t number) { Put(std::to_string(number)); }
  std::string text;
};

class ReportReader {
 public:
  explicit ReportReader(std::string_view text) : rest(text) {}
  // Returns nothing when there is no newline, the length does not parse, or fewer bytes remain
  // than it claims; rest may then be partly consumed.
  std::optional<std::string> Next() {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    size_t length = 0;
    // sscanf gets a copy because the view is not null-terminated.
    if (std::sscanf(std::string(rest.substr(0, end)).c_str(), "%zu", &length) != 1) {
      return std::nullopt;
    }
    rest.remove_prefix(end + 1);
    if (length > rest.size()) return std::nullopt;
    std::string bytes(rest.substr(0, length));
    rest.remove_prefix(length);
    return bytes;
  }
  std::optional<size_t> Number() {
    const std::optional<std::string> text = Next();
    size_t number = 0;
    if (!text || std::sscanf(text->c_str(), "%zu", &number) != 1) return std::nullopt;
    return number;
  }

 private:
  std::string_view rest;
};

// Writes four counted sections in fixed order: files as name and content pairs, regions, appended
// sequence numbers, faults. Deserialize reads them in the same order.
std::string Serialize(const LoadReport& report) {
  ReportWriter out;
  out.Put(report.files.size());
  for (const auto& [name, content] : report.files) {
    out.Put(name);
    out.Put(content);
  }
  out.Put(report.regions.size());
  for (const std::string& region : report.regions) out.Put(region);
  out.Put(report.appended.size());
  for (unsigned sequence : report.appended) out.Put(sequence);
  out.Put(report.faults.size());
  for (const std::string& fault : report.faults) out.Put(fault);
  return out.text;
}

// A missing count skips its loop, but the check at the end still rejects the report; a missing
// item returns nothing at once. A repeated file name keeps its last content.
std::optional<LoadReport> Deserialize(std::string_view text) {
  ReportReader in(text);
  LoadReport report;
  const std::optional<size_t> files = in.Number();
  for (size_t i = 0; files && i < *files; ++i) {
    std::optional<std::string> name = in.Next(), content = in.Next();
    if (!name || !content) return std::nullopt;
    report.files[*name] = *content;
  }
  const std::optional<size_t> regions = in.Number();
  for (size_t i = 0; regions && i < *regions; ++i) {
    std::optional<std::string> region = in.Next();
    if (!region) return std::nullopt;
    report.regions.push_back(*region);
  }
  const std::optional<size_t> appended = in.Number();
  for (size_t i = 0; appended && i < *appended; ++i) {
    std::optional<size_t> sequence = in.Number();
    if (!sequence) return std::nullopt;
    report.appended.insert(static_cast<unsigned>(*sequence));
  }
  const std::optional<size_t> faults = in.Number();
  for (size_t i = 0; faults && i < *faults; ++i) {
    std::optional<std::string> fault = in.Next();
    if (!fault) return std::nullopt;
    report.faults.push_back(*fault);
  }
  if (!files || !regions || !appended || !faults) return std::nullopt;
  return report;
}

class Worker {
 public:
  // The seed depends on the id alone. Shared descriptors start closed (-1), and each shared file
  // is expected to hold one kRegionSize region per worker.
  Worker(int id, const LoadLayout& layout)
      : id(id),
        layout(layout),
        random(static_cast<unsigned>(id) * 7919 + 17),
        shared_descriptors(layout.shared_files.size(), -1),
        shared_size(layout.workers * kRegionSize) {
    // Each expected region starts as kRegionSize zero bytes; WriteRegion overlays records on it.
    report.regions.assign(layout.shared_files.size(), std::string(kRegionSize, '\0'));
  }

  LoadReport Run(LoadClock::time_point until) {
    using Step = void (Worker::*)();
    // Writes come twice as often as the other steps.
    static constexpr Step kSteps[] = {
        &Worker::OpenOwnFile,     &Worker::WriteOwnFile,  &Worker::WriteOwnFile,
        &Worker::TruncateOwnFile, &Worker::RenameOwnFile, &Worker::CloseOwnFile,
        &Worker::CheckOwnFile,    &Worker::CheckOpenFile, &Worker::WriteRegion,
        &Worker::WriteRegion,     &Worker::CheckRegion,   &Worker::TouchSharedFile,
        &Worker::AppendToLog};
    // Each pass runs one step picked uniformly from the table, so a step listed twice runs twice
    // as often.
    while (LoadClock::now() < until && report.faults.size() < kMaxFaults) {
      (this->*kSteps[Below(std::size(kSteps))])();
    }
    CloseEverything();
    // Only files that still have a name are reported; files that lost theirs through rename stay
    // in contents but are left out.
    for (const auto& [name, file] : names) report.files[name] = contents[file];
    // Moves the member report out, leaving it empty for any later call.
    return std::move(report);
  }

 private:
  // What the worker holds open on one of its own files.
  struct OpenFile {
    // file indexes contents; access is the open's access mode, which AnyOpenFile uses to tell
    // writable opens.
    int descriptor;
    int file;
    int access;
  };

  // Uniform in [0, bound-1]; bound must be at least 1.
  size_t Below(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random); }

  template <typename... Args>
  void Fault(fmt::format_string<Args...> format, Args&&... args) {
    if (report.faults.size() < kMaxFaults) {
      report.faults.push_back(fmt::format("worker {}: ", id) +
                              fmt::format(format, std::forward<Args>(args)...));
    }
  }
  void HostFault(std::string_view call, const std::string& path) {
    // Reads errno here, so it must run straight after the failing call.
    Fault("{} {}: {}", call, path, std::strerror(errno));
  }
  void Differs(std::string_view what, const std::string& path, size_t expected, size_t found) {
    Fault("{} of {}: expected {}, found {}", what, path, expected, found);
  }

  std::string OwnPath(const std::string& name) const { return layout.own_folder + "/" + name; }
  const std::string& AnyName() { return kOwnNames[Below(kOwnNames.size())]; }
  // Walks the map to a uniformly chosen current name, or returns null when the worker has none.
  const std::string* ExistingName() {
    if (names.empty()) return nullptr;
    return &std::next(names.begin(), static_cast<long>(Below(names.size())))->first;
  }
  // With writable set, read-only opens are skipped; returns a random candidate or null.
  OpenFile* AnyOpenFile(bool writable) {
    std::vector<OpenFile*> candidates;
    for (OpenFile& open_file : open_files) {
      if (!writable || open_file.access != O_RDONLY) candidates.push_back(&open_file);
    }
    return candidates.empty() ? nullptr : candidates[Below(candidates.size())];
  }

  // Bytes that tell one write from the next.
  std::string Pattern(size_t length) {
    static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    // The counter is shared with WriteRegion, so successive patterns start at different digits.
    // For id 1 on the first write, (7 + 13 + 0) % 36 = 20, so data starts with 'k' and cycles
    // through the 36 characters.
    ++writes;
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i) data[i] = kDigits[(id * 7 + writes * 13 + i) % 36];
    return data;
  }

  // The file from the start, or nothing when it cannot be read.
  std::optional<std::string> ReadAll(int descriptor, const std::string& path) {
    // One byte past the limit is requested so a file longer than kMaxFileSize reads longer than
    // the model. pread uses absolute offsets, leaving the descriptor's position alone, and the
    // loop continues over short reads until end of file or a full buffer.
    std::string data(kMaxFileSize + 1, '\0');
    size_t have = 0;
    while (have < data.size()) {
      const ssize_t got = pread(descriptor, data.data() + have, data.size() - have, have);
      if (got == -1) {
        HostFault("pread", path);
        return std::nullopt;
      }
      if (got == 0) break;
      have += got;
    }
    data.resize(have);
    return data;
  }

  void ExpectContent(const std::string& path, const std::string& expected,
                     const std::string& found) {
    if (found == expected) return;
    // With both ranges given, mismatch stops at the first differing byte or at the end of the
    // shorter one.
    const auto [at, ignored] =
        std::mismatch(expected.begin(), expected.end(), found.begin(), found.end());
    Fault("content of {}: {} bytes expected, {} read, first difference at {}", path,
          expected.size(), found.size(), at - expected.begin());
  }

  void OpenOwnFile() {
    // At the open-file limit the step closes one instead.
    if (open_files.size() >= kMaxOpenFiles) return CloseOwnFile();
    const std::string& name = AnyName();
    const bool exists = names.contains(name);
    // Mostly write-only: those are the opens that share one descriptor.
    const int access = Below(3) == 0 ? O_RDWR : O_WRONLY;
    // A name not yet tracked is created with O_EXCL, so a host file already under that name makes
    // the open fail. One open in three is read-write, one in eight also truncates.
    const int flags = access | (exists ? 0 : O_CREAT | O_EXCL) | (Below(8) == 0 ? O_TRUNC : 0);
    const int descriptor = open(OwnPath(name).c_str(), flags, 0644);
    if (descriptor == -1) return HostFault("open", OwnPath(name));
    if (!exists) {
      // A new file takes the next index into contents and starts empty.
      names[name] = static_cast<int>(contents.size());
      contents.emplace_back();
    }
    const int file = names[name];
    if ((flags & O_TRUNC) != 0) contents[file].clear();
    open_files.push_back({descriptor, file, access});
  }

  void WriteOwnFile() {
    OpenFile* open_file = AnyOpenFile(true);
    if (open_file == nullptr) return OpenOwnFile();
    std::string& content = contents[open_file->file];
    // Offset is below the current length plus 512, capped at 48 KiB, so a write may start past the
    // end and leave a zero gap; an empty file gets an offset in [0, 511].
    const size_t offset = Below(std::min(content.size() + 512, kMaxFileSize));
    // Length is 1 to min(6000, kMaxFileSize - offset), so the write never ends past kMaxFileSize.
    const std::string data = Pattern(1 + Below(std::min(kMaxWrite, kMaxFileSize - offset)));
    const ssize_t written = pwrite(open_file->descriptor, data.data(), data.size(), offset);
    // A short or failed write is a fault and leaves the model unchanged.
    if (written != static_cast<ssize_t>(data.size())) {
      return Fault("pwrite of {} bytes at {} wrote {}: {}", data.size(), offset, written,
                   std::strerror(errno));
    }
    // The model grows with zero bytes up to the write's end, as the file does, then takes the
    // data.
    content.resize(std::max(content.size(), offset + data.size()), '\0');
    content.replace(offset, data.size(), data);
  }

  void TruncateOwnFile() {
    // Half the time an open writable descriptor is truncated, which may have lost its name;
    // otherwise a random current name is truncated by path.
    OpenFile* open_file = Below(2) == 0 ? AnyOpenFile(true) : nullptr;
    const std::string* name = ExistingName();
    if (open_file == nullptr && name == nullptr) return;
    const int file = open_file != nullptr ? open_file->file : names[*name];
    // The new size is in [0, min(length + 2000, kMaxFileSize)], so a file can shrink or grow with
    // zeros.
    const size_t size = Below(std::min(contents[file].size() + 2000, kMaxFileSize) + 1);
    if (open_file != nullptr) {
      if (ftruncate(open_file->descriptor, static_cast<off_t>(size)) != 0) {
        return HostFault("ftruncate", "an open file");
      }
    } else if (truncate(OwnPath(*name).c_str(), static_cast<off_t>(size)) != 0) {
      return HostFault("truncate", OwnPath(*name));
    }
    contents[file].resize(size, '\0');
  }

  // Renames among the worker's own names, replacing the target when it
  // exists, whether or not either file is open.
  void RenameOwnFile() {
    const std::string* from = ExistingName();
    const std::string& to = AnyName();
    // Does nothing when the worker has no names or picks the same name twice.
    if (from == nullptr || *from == to) return;
    if (rename(OwnPath(*from).c_str(), OwnPath(to).c_str()) != 0) {
      return HostFault("rename", OwnPath(*from));
    }
    // The target name now points at the source's file; a file the target named before keeps its
    // contents entry, and descriptors on it stay usable.
    names[to] = names[*from];
    names.erase(*from);
  }

  void CloseOwnFile() {
    if (open_files.empty()) return;
    const size_t index = Below(open_files.size());
    // The entry is removed even when close fails.
    if (close(open_files[index].descriptor) != 0) HostFault("close", "an open file");
    open_files.erase(open_files.begin() + static_cast<long>(index));
  }

  // By path: the size the mount reports and what a fresh reader sees.
  void CheckOwnFile() {
    const std::string* name = ExistingName();
    if (name == nullptr) return;
    const std::string path = OwnPath(*name);
    const std::string& expected = contents[names[*name]];
    struct stat st {};
    // A size mismatch is reported alone, without reading the content.
    if (stat(path.c_str(), &st) != 0) return HostFault("stat", path);
    if (static_cast<size_t>(st.st_size) != expected.size()) {
      return Differs("size", path, expected.size(), st.st_size);
    }
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor == -1) return HostFault("open", path);
    // A failed read has already recorded its fault in ReadAll.
    if (std::optional<std::string> found = ReadAll(descriptor, path)) {
      ExpectContent(path, expected, *found);
    }
    close(descriptor);
  }

  // Through a descriptor the worker holds for reading and writing, which may
  // have lost its name by now.
  void CheckOpenFile() {
    // Checks only the first read-write descriptor; write-only ones cannot be read.
    for (const OpenFile& open_file : open_files) {
      if (open_file.access != O_RDWR) continue;
      if (std::optional<std::string> found = ReadAll(open_file.descriptor, "an open file")) {
        ExpectContent("an open file", contents[open_file.file], *found);
      }
      return;
    }
  }

  // Opened on first use and kept until CloseShared; a failed open records a fault and stays -1, so
  // the next call tries again.
  int SharedDescriptor(size_t index) {
    int& descriptor = shared_descriptors[index];
    if (descriptor == -1) {
      descriptor = open(layout.shared_files[index].c_str(), O_WRONLY);
      if (descriptor == -1) HostFault("open", layout.shared_files[index]);
    }
    return descriptor;
  }

  // A run of records into the worker's own region; the descriptor is kept
  // open for a while, so the user's other workers share it and outlive it.
  void WriteRegion() {
    const size_t index = Below(layout.shared_files.size());
    const int descriptor = SharedDescriptor(index);
    if (descriptor == -1) return;
    const size_t slot = Below(kRegionRecords);
    // One to four records, capped at kRegionRecords - slot so the run never passes the region's
    // end.
    const size_t count = 1 + Below(std::min<size_t>(4, kRegionRecords - slot));
    std::string data;
    for (size_t i = 0; i < count; ++i) data += RegionRecord(id, slot + i, ++writes);
    // The worker's id picks its region, so workers never write each other's bytes.
    const size_t offset = id * kRegionSize + slot * kRecordSize;
    if (pwrite(descriptor, data.data(), data.size(), offset) != static_cast<ssize_t>(data.size())) {
      return HostFault("pwrite", layout.shared_files[index]);
    }
    // The model takes the records only after the whole write succeeded.
    report.regions[index].replace(slot * kRecordSize, data.size(), data);
    // One write in three closes the descriptor, so later writes reopen it.
    if (Below(3) == 0) CloseShared(shared_descriptors[index], layout.shared_files[index]);
  }

  void CheckRegion() {
    const size_t index = Below(layout.shared_files.size());
    const std::string& path = layout.shared_files[index];
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor == -1) return HostFault("open", path);
    std::string region(kRegionSize, '\0');
    struct stat st {};
    if (fstat(descriptor, &st) != 0) {
      HostFault("fstat", path);
    } else if (static_cast<size_t>(st.st_size) != shared_size) {
      Differs("size", path, shared_size, st.st_size);
    } else if (pread(descriptor, region.data(), kRegionSize, id * kRegionSize) !=
               static_cast<ssize_t>(kRegionSize)) {
      HostFault("pread", path);
    } else {
      ExpectContent(path, report.regions[index], region);
    }
    close(descriptor);
  }

  // Path operations that go through a user's shared descriptor while one is
  // open; none of them may change what the file holds.
  void TouchSharedFile() {
    const std::string& path = layout.shared_files[Below(layout.shared_files.size())];
    struct stat st {};
    // Truncating to shared_size should change nothing, since every shared file already has that
    // size; the stat at the end checks it. utimensat with null times sets both times to now.
    if (truncate(path.c_str(), static_cast<off_t>(shared_size)) != 0)
      return HostFault("truncate", path);
    if (utimensat(AT_FDCWD, path.c_str(), nullptr, 0) != 0) return HostFault("utimensat", path);
    if (access(path.c_str(), W_OK) != 0) return HostFault("access", path);
    if (stat(path.c_str(), &st) != 0) return HostFault("stat", path);
    if (static_cast<size_t>(st.st_size) != shared_size) {
      Differs("size", path, shared_size, st.st_size);
    }
  }

  void AppendToLog() {
    if (log_descriptor == -1) {
      // O_APPEND places each record at the current end whatever other workers have appended.
      log_descriptor = open(layout.log_file.c_str(), O_WRONLY | O_APPEND);
      if (log_descriptor == -1) return HostFault("open", layout.log_file);
    }
    const std::string record = LogRecord(id, next_log_record);
    if (write(log_descriptor, record.data(), record.size()) !=
        static_cast<ssize_t>(record.size())) {
      return HostFault("write", layout.log_file);
    }
    // Sequence numbers rise by one per record and are kept only after a full write, for the parent
    // to compare with the log.
    report.appended.insert(next_log_record++);
    if (Below(3) == 0) CloseShared(log_descriptor, layout.log_file);
  }

  // Resets to -1 even when close fails, so the next use reopens.
  void CloseShared(int& descriptor, const std::string& path) {
    if (descriptor != -1 && close(descriptor) != 0) HostFault("close", path);
    descriptor = -1;
  }

  void CloseEverything() {
    while (!open_files.empty()) CloseOwnFile();
    for (size_t i = 0; i < shared_descriptors.size(); ++i) {
      CloseShared(shared_descriptors[i], layout.shared_files[i]);
    }
    CloseShared(log_descriptor, layout.log_file);
  }

  const int id;
  const LoadLayout& layout;
  std::mt19937 random;
  // Bumped by Pattern and WriteRegion; it feeds both pattern bytes and region sequence numbers.
  unsigned writes = 0;
  LoadReport report;

  // Every file the worker made, by number, including those that lost their name.
  std::vector<std::string> contents;
  // Maps each current name to its index in contents; a file without a name has no entry.
  std::map<std::string, int> names;
  std::vector<OpenFile> open_files;

  std::vector<int> shared_descriptors;
  const size_t shared_size;
  int log_descriptor = -1;
  unsigned next_log_record = 0;
};

// Continues over short writes; returns false on an error or a zero-byte write.
bool WriteAll(int descriptor, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(descriptor, text.data() + done, text.size() - done);
    if (written <= 0) return false;
    done += written;
  }
  return true;
}

}  // namespace

std::string RegionRecord(int worker, size_t slot, unsigned sequence) {
  // Fields are zero-padded: worker 3, slot 5, sequence 42 give "w03 s05 n0000000042 ", then dots
  // up to kRecordSize-1 bytes and a newline.
  return Padded(fmt::format("w{:02} s{:02} n{:010} ", worker, slot, sequence));
}

std::string LogRecord(int worker, unsigned sequence) {
  return Padded(fmt::format("w{:02} log n{:010} ", worker, sequence));
}

std::optional<LogEntry> ParseLogRecord(const std::string& record) {
  LogEntry entry{};
  if (std::sscanf(record.c_str(), "w%2d log n%10u", &entry.worker, &entry.sequence) != 2) {
    return std::nullopt;
  }
  // Only a record that formats back to the exact same bytes is accepted, so torn, shifted or badly
  // padded records fail.
  if (entry.worker < 0 || LogRecord(entry.worker, entry.sequence) != record) return std::nullopt;
  return entry;
}

LoadWorkerProcess::LoadWorkerProcess(int worker, uid_t uid, const LoadLayout& layout,
                                     LoadClock::time_point until) {
  // Made before fork so parent and child share one file: the child writes the report into it, and
  // the parent reads it by position after the child exits.
  report_ = memfd_create("load-report", 0);
  if (report_ == -1) return;
  pid_ = fork();
  // The parent returns here; only the child goes on.
  if (pid_ != 0) return;
  // Exit status 125 means the user switch failed, 124 that writing the report failed. _exit skips
  // exit handlers and stdio flushing in the child.
  if (!BecomeUser(PlainUser(uid))) _exit(125);
  const std::string text = Serialize(Worker(worker, layout).Run(until));
  _exit(WriteAll(report_, text) ? 0 : 124);
}

LoadWorkerProcess::~LoadWorkerProcess() {
  // A child still tracked is killed and reaped so it cannot outlive the object.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (report_ != -1) close(report_);
}

std::optional<LoadReport> LoadWorkerProcess::Finish(LoadClock::time_point by) {
  if (pid_ <= 0) return std::nullopt;
  // Time left to the deadline in milliseconds, clamped to zero for the wait.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(by - LoadClock::now());
  int status = 0;
  const int waited = WaitForChild(pid_, std::max<int>(0, static_cast<int>(left.count())), status);
  // pid_ is cleared whatever the wait's outcome, so the destructor no longer signals this child.
  pid_ = -1;
  if (waited == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  struct stat st {};
  // The memfd's size is the report's length.
  if (fstat(report_, &st) != 0) return std::nullopt;
  std::string text(st.st_size, '\0');
  if (pread(report_, text.data(), text.size(), 0) != st.st_size) return std::nullopt;
  return Deserialize(text);
}
