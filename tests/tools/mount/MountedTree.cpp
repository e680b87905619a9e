/*
 * Sets up and tears down a real mount of the daemon for tests: a temporary root holding a host
 * folder and a mount point, a forked daemon run in the foreground, and helpers that run,
 * time-limit and wait for child processes. The constructor builds the option list, argv and
 * environment before forking, so the child only redirects descriptors and execs; it then polls
 * mountinfo until the mount appears. Unmount lazily unmounts, aborts the FUSE connection when the
 * daemon does not end, then reaps it. The destructor deletes files only once mountinfo no longer
 * lists the mount point.
 */
#include "MountedTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Builds the null-terminated pointer array that exec needs; the pointers point into texts, so
// texts must outlive them and must not be resized meanwhile.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

int WaitForChild(pid_t child, int timeout_ms, int& status) {
  // Polls with WNOHANG every 5 ms rather than blocking, so the deadline can be checked; on timeout
  // the child is killed and then reaped with a blocking wait, so it leaves no zombie.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return 0;
    if (done == -1) return -1;
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ChildEndsWithin(pid_t child, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  siginfo_t info{};
  // WNOWAIT leaves the child unreaped, so a later waitpid still gets its status; with WNOHANG a
  // running child gives 0 and leaves si_pid 0, and only that case keeps the loop going, so a
  // waitid error also counts as ended.
  while (waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

namespace {

// Runs a program with standard output on the file, and standard error too
// when asked.
int RunWithOutput(const std::vector<std::string>& argv, const std::string& output, bool with_errors,
                  int timeout_ms) {
  // Built before fork, so the child does nothing but open, redirect and exec.
  std::vector<std::string> texts = argv;
  std::vector<char*> pointers = PointersTo(texts);
  const pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) {
    const int file = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, STDOUT_FILENO);
    if (with_errors) dup2(file, STDERR_FILENO);
    execvp(pointers[0], pointers.data());
    // _exit keeps the child from running the parent's atexit handlers or flushing its copied stdio
    // buffers; 127 is the usual status for a command that cannot run.
    _exit(127);
  }
  int status = 0;
  // A timeout, a waitpid failure or death by a signal all give -1, which no exit status in 0 to
  // 255 can collide with.
  if (WaitForChild(child, timeout_ms, status) == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, int timeout_ms) {
  // Standard error stays inherited from the test, so a failing program's messages still show.
  return RunWithOutput(argv, "/dev/null", false, timeout_ms);
}

int RunProgramInto(const std::vector<std::string>& argv, const std::string& output,
                   int timeout_ms) {
  return RunWithOutput(argv, output, true, timeout_ms);
}

int RunAs(uid_t uid, const std::vector<std::string>& argv) {
  // The gid is set to the same number as the uid and supplementary groups are dropped: uid 1001
  // runs as 1001:1001.
  std::vector<std::string> command = {"setpriv", "--reuid=" + std::to_string(uid),
                                      "--regid=" + std::to_string(uid), "--clear-groups"};
  command.insert(command.end(), argv.begin(), argv.end());
  return RunProgram(command);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

MountedTree::MountedTree(const MountOptions& options) {
  // mkdtemp rewrites the six X characters in place; on failure root_ stays empty, so mounted_
  // stays false and the destructor does nothing.
  char pattern[] = "/tmp/tamo-mount-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  root_ = pattern;
  // Other users reach the host folder and the mount point too.
  chmod(root_.c_str(), 0755);
  mountpoint_ = root_ + "/mnt";
  mkdir(mountpoint_.c_str(), 0755);
  mkdir(host().c_str(), 0755);

  // Zero timeouts stop the kernel caching entries and attributes, so every lookup and stat reaches
  // the daemon.
  std::string options_list = "attr_timeout=0,entry_timeout=0,negative_timeout=0";
  if (options.allow_other) options_list += ",allow_other";
  if (options.default_permissions) options_list += ",default_permissions";
  if (!options.extra_options.empty()) options_list += "," + options.extra_options;
  if (!options.file_in_mountpoint.empty()) {
    covered_file_ = options.file_in_mountpoint;
    WriteFile(mountpoint_ + "/" + covered_file_, "covered");
    // A mount point that already holds a file would be refused without nonempty.
    options_list += ",nonempty";
  }
  std::vector<std::string> argv = {TAMO_MOUNT_BIN, "-f", "-o", options_list};
  if (options.single_threaded) argv.push_back("-s");
  // mountpoint_ itself never gets the slash, so its lookups in mountinfo still match.
  argv.push_back(mountpoint_ + (options.mountpoint_trailing_slash ? "/" : ""));
  std::vector<std::string> environment;
  // Copied and extended before fork and handed to execve, so the test's own environment is left
  // unchanged.
  for (char** variable = environ; *variable != nullptr; ++variable)
    environment.push_back(*variable);
  for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
  std::vector<char*> argv_pointers = PointersTo(argv);
  std::vector<char*> environment_pointers = PointersTo(environment);
  const std::string output = root_ + "/daemon.out";
  const std::string errors = root_ + "/daemon.err";
  // Taken before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG took
  // effect.
  const pid_t parent = getpid();

  daemon_ = fork();
  if (daemon_ == 0) {
    // A test program that dies takes the daemon, and so the mount, with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A parent that exited between fork and prctl would never send the death signal, so the child
    // exits with 126 rather than serve a mount nobody will take down.
    if (getppid() != parent) _exit(126);
    const std::string& output_file = options.discard_output ? "/dev/null" : output;
    if (options.output_descriptor != -1) {
      // output_descriptor wins over discard_output; standard error always goes to daemon.err.
      dup2(options.output_descriptor, STDOUT_FILENO);
    } else {
      dup2(open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    }
    dup2(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    if (options.descriptor_limit) setrlimit(RLIMIT_NOFILE, &*options.descriptor_limit);
    if (!options.descriptor7_file.empty()) {
      dup2(open(options.descriptor7_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 7);
    }
    execve(argv_pointers[0], argv_pointers.data(), environment_pointers.data());
    _exit(127);
  }
  // The device is kept so that AbortConnection still finds the connection after the mount point's
  // path changes.
  mounted_ = daemon_ > 0 && WaitForMount();
  if (mounted_) device_ = MountDevice();
}

MountedTree::~MountedTree() {
  if (root_.empty()) return;
  Unmount();
  // Never clean up through a mount point that is still mounted: the mount
  // shows the whole host tree.
  if (IsMounted()) return;
  if (!covered_file_.empty()) unlink((mountpoint_ + "/" + covered_file_).c_str());
  // rmdir fails on a directory that is not empty, which stops the removals below whenever the
  // mount point still holds anything.
  if (rmdir(mountpoint_.c_str()) != 0) return;
  std::error_code ignored;
  std::filesystem::remove_all(host(), ignored);
  std::filesystem::remove_all(root_, ignored);
}

std::string MountedTree::host(const std::string& relative) const {
  // With root /tmp/x, host("a/b") is /tmp/x/host/a/b and host() is /tmp/x/host.
  return root_ + "/host" + (relative.empty() ? "" : "/" + relative);
}

std::string MountedTree::via(const std::string& relative) const {
  // The absolute host path is appended to the mount point: via("a") is /tmp/x/mnt/tmp/x/host/a.
  return mountpoint_ + host(relative);
}

std::string MountedTree::DaemonOutput() const {
  return ReadFile(root_ + "/daemon.out");
}

std::string MountedTree::DaemonErrors() const {
  return ReadFile(root_ + "/daemon.err");
}

int MountedTree::DaemonDescriptorsOn(const std::string& prefix) const {
  const std::string fds = "/proc/" + std::to_string(daemon_) + "/fd";
  int count = 0;
  DIR* dir = opendir(fds.c_str());
  // -1 when the daemon is gone or its descriptor table cannot be read.
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    char link[4096];
    // readlink does not null-terminate, so the length bounds the string; "." and ".." give no link
    // and fail the length test.
    const ssize_t length = readlink((fds + "/" + entry->d_name).c_str(), link, sizeof link - 1);
    if (length > 0 && std::string(link, length).starts_with(prefix)) ++count;
  }
  closedir(dir);
  return count;
}

int MountedTree::SettledDaemonDescriptorsOn(const std::string& prefix, int expected) const {
  int count = DaemonDescriptorsOn(prefix);
  // Returns the last count seen whether or not it settled, so a failing check shows the real
  // number.
  HoldsBeforeHangLimit([&] { return (count = DaemonDescriptorsOn(prefix)) == expected; });
  return count;
}

bool MountedTree::IsMounted() const {
  return !MountDevice().empty();
}

std::string MountedTree::MountDevice() const {
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::string line;
  const std::string field = " " + mountpoint_ + " ";
  while (std::getline(mountinfo, line)) {
    if (line.find(field) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string id, parent, device;
    // Each mountinfo line begins with the mount ID, the parent ID and the major:minor device; the
    // mount point is matched as a space-bounded field.
    fields >> id >> parent >> device;
    return device;
  }
  return "";
}

bool AbortFuseConnection(const std::string& device) {
  const size_t colon = device.find(':');
  if (colon == std::string::npos) return false;
  const std::string connections = "/sys/fs/fuse/connections";
  const std::string abort = connections + "/" + device.substr(colon + 1) + "/abort";
  // A missing abort file may mean fusectl is not mounted, so it is mounted before the write.
  if (access(abort.c_str(), F_OK) != 0) mount("fusectl", connections.c_str(), "fusectl", 0, nullptr);
  std::ofstream(abort) << "1";
  return access(abort.c_str(), F_OK) == 0;
}

bool MountedTree::WaitForMount() const {
  int status;
  bool daemon_ended = false;
  const bool mounted = HoldsBeforeHangLimit([&] {
    // A daemon that exits before mounting is reaped here and ends the poll early, which makes the
    // result false.
    daemon_ended = waitpid(daemon_, &status, WNOHANG) == daemon_;
    return daemon_ended || IsMounted();
  });
  // The first request waits for the daemon's start-up to finish.
  struct stat root;
  return mounted && !daemon_ended && stat(mountpoint_.c_str(), &root) == 0;
}

int MountedTree::WaitForDaemon(int timeout_ms) {
  int status = 0;
  const int waited = WaitForChild(daemon_, timeout_ms, status);
  // Cleared even on failure, so a second Unmount returns -1 at once.
  daemon_ = -1;
  if (waited == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int MountedTree::Unmount() {
  if (daemon_ <= 0) return -1;
  const std::string device = MountDevice();
  // -z detaches lazily, so the unmount goes through even while files on the mount are still open.
  if (!device.empty()) RunProgram({"fusermount", "-u", "-z", mountpoint_});
  // A daemon stuck in a request to its own mount cannot be killed; an aborted
  // connection frees it.
  if (!device.empty() && !ChildEndsWithin(daemon_, kHangLimitMs)) AbortFuseConnection(device);
  mounted_ = false;
  return WaitForDaemon(kHangLimitMs);
}
