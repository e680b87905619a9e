// Several processes of two users write, truncate, rename and read the same
// files through one mount at once; afterwards the host tree must hold exactly
// what they report, and the daemon must be alive, hold no descriptor of a
// closed file, and unmount cleanly.

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LoadWorker.h"
#include "MountTestSupport.h"

namespace {

constexpr int kWorkers = 6;
// Workers alternate between the two users, so each user has three processes
// sharing one write descriptor per file, and neighbouring regions of a shared
// file, which share pages, belong to different users.
constexpr uid_t kUsers[] = {23401, 23402};
constexpr auto kLoadTime = std::chrono::seconds(3);
const std::vector<std::string> kSharedFiles = {"shared/s0", "shared/s1"};
const std::string kLog = "shared/log";

class MountLoadTest : public SharedMountTest {
 protected:
  void SetUp() override {
    SharedMountTest::SetUp();
    ASSERT_EQ(mkdir(tree.host("shared").c_str(), 0755), 0);
    for (const std::string& name : kSharedFiles) {
      WriteFile(tree.host(name), std::string(kWorkers * kRegionSize, '\0'));
      ASSERT_EQ(chmod(tree.host(name).c_str(), 0666), 0);
    }
    WriteFile(tree.host(kLog), "");
    ASSERT_EQ(chmod(tree.host(kLog).c_str(), 0666), 0);
    for (int worker = 0; worker < kWorkers; ++worker) {
      ASSERT_EQ(mkdir(tree.host(OwnFolder(worker)).c_str(), 0755), 0);
      ASSERT_EQ(chown(tree.host(OwnFolder(worker)).c_str(), UserOf(worker), UserOf(worker)), 0);
    }
  }

  static uid_t UserOf(int worker) { return kUsers[worker % 2]; }
  static std::string OwnFolder(int worker) { return "w" + std::to_string(worker); }

  LoadLayout LayoutOf(int worker) const {
    LoadLayout layout;
    layout.workers = kWorkers;
    layout.own_folder = tree.via(OwnFolder(worker));
    for (const std::string& name : kSharedFiles) layout.shared_files.push_back(tree.via(name));
    layout.log_file = tree.via(kLog);
    return layout;
  }

  std::string DaemonErrorsTail() const {
    const std::string errors = tree.DaemonErrors();
    return errors.substr(errors.size() - std::min<size_t>(errors.size(), 8000));
  }

  // The names in a host folder.
  std::vector<std::string> NamesIn(const std::string& folder) const {
    std::vector<std::string> names;
    DIR* dir = opendir(tree.host(folder).c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Where two contents part, shown for a failure message.
std::string Difference(const std::string& expected, const std::string& found) {
  const auto [at, ignored] =
      std::mismatch(expected.begin(), expected.end(), found.begin(), found.end());
  const size_t offset = at - expected.begin();
  auto shown = [offset](const std::string& text) {
    std::string part = text.substr(std::min(offset, text.size()), kRecordSize);
    std::replace_if(
        part.begin(), part.end(), [](char c) { return !isgraph(c); }, '_');
    return "\"" + part + "\"";
  };
  return std::to_string(expected.size()) + " bytes expected, " + std::to_string(found.size()) +
         " found; from byte " + std::to_string(offset) + " expected " + shown(expected) +
         ", found " + shown(found);
}

TEST_F(MountLoadTest, ConcurrentWorkersLoseAndCorruptNothing) {
  const auto until = LoadClock::now() + kLoadTime;
  std::vector<std::unique_ptr<LoadWorkerProcess>> workers;
  for (int worker = 0; worker < kWorkers; ++worker) {
    workers.push_back(
        std::make_unique<LoadWorkerProcess>(worker, UserOf(worker), LayoutOf(worker), until));
  }
  std::vector<LoadReport> reports;
  for (int worker = 0; worker < kWorkers; ++worker) {
    std::optional<LoadReport> report = workers[worker]->Finish(until + std::chrono::milliseconds(kHangLimitMs));
    ASSERT_TRUE(report) << "worker " << worker << " did not finish; the daemon's errors:\n"
                        << DaemonErrorsTail();
    for (const std::string& fault : report->faults) ADD_FAILURE() << fault;
    reports.push_back(*report);
  }

  // Every open file is closed by now, so once the kernel's releases are
  // through the daemon must hold nothing in the host tree. A sanitizer that
  // reports in the daemon ends it or makes its exit status fail.
  int status = 0;
  if (waitpid(tree.daemon(), &status, WNOHANG) != 0) {
    FAIL() << "the daemon died, exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
           << ":\n"
           << DaemonErrorsTail();
  }
  EXPECT_EQ(tree.SettledDaemonDescriptorsOn(tree.host(), 0), 0) << "descriptors left open";
  EXPECT_EQ(tree.Unmount(), 0) << DaemonErrorsTail();

  std::map<int, std::set<unsigned>> logged;
  const std::string log = ReadFile(tree.host(kLog));
  EXPECT_EQ(log.size() % kRecordSize, 0u);
  for (size_t offset = 0; offset + kRecordSize <= log.size(); offset += kRecordSize) {
    const std::string record = log.substr(offset, kRecordSize);
    const std::optional<LogEntry> entry = ParseLogRecord(record);
    ASSERT_TRUE(entry && entry->worker < kWorkers)
        << "log record at " << offset << " is torn: " << record;
    EXPECT_TRUE(logged[entry->worker].insert(entry->sequence).second)
        << "log record at " << offset << " is there twice: " << record;
  }

  for (int worker = 0; worker < kWorkers; ++worker) {
    SCOPED_TRACE("worker " + std::to_string(worker));
    const LoadReport& report = reports[worker];
    std::vector<std::string> reported_names;
    for (const auto& [name, content] : report.files) {
      reported_names.push_back(name);
      const std::string path = OwnFolder(worker) + "/" + name;
      const std::string found = ReadFile(tree.host(path));
      EXPECT_TRUE(found == content) << path << ": " << Difference(content, found);
    }
    EXPECT_EQ(NamesIn(OwnFolder(worker)), reported_names);

    for (size_t index = 0; index < kSharedFiles.size(); ++index) {
      const std::string shared = ReadFile(tree.host(kSharedFiles[index]));
      ASSERT_EQ(shared.size(), kWorkers * kRegionSize) << kSharedFiles[index];
      const std::string region = shared.substr(worker * kRegionSize, kRegionSize);
      EXPECT_TRUE(region == report.regions[index])
          << kSharedFiles[index] << ": " << Difference(report.regions[index], region);
    }
    EXPECT_EQ(logged[worker], report.appended) << "records in the log";
  }
}

}  // namespace
