#include "tools/sidefiles/Planner.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ClientFS/CloudClientStructs.h"
#include "tools/sidefiles/Fail.h"
#include "tools/sidefiles/LineReader.h"
#include "tools/sidefiles/ListingReader.h"
#include "tools/sidefiles/Options.h"

namespace sidefiles {

namespace {

constexpr int kKeptHeapBytes = 256 << 20;
constexpr int kHeapGrowthBytes = 16 << 20;
// The largest block glibc lets the heap serve instead of a mapping of its own.
constexpr int kLargestHeapBlockBytes = 32 << 20;

// Feeds every line of `fd` to the reader; a last line without LF counts.
void ReadLines(int fd, ListingReader& reader) {
  LineReader lines(fd);
  for (std::string_view line; lines.Next(line);) reader.HandleLine(line);
  if (lines.error() != 0) {
    Fail(std::string("cannot read the listing: ") + std::strerror(lines.error()));
  }
}

}  // namespace

int RunPlanner(int argc, const char* const* argv) {
  // A reader that goes away must give a write error, not kill the process
  // before it can report it.
  std::signal(SIGPIPE, SIG_IGN);
  // Each directory frees what it allocated before the next one allocates as
  // much again: keeping the freed heap saves giving its pages back to the
  // system and faulting them in anew for every directory.
  mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
  mallopt(M_TOP_PAD, kHeapGrowthBytes);
  // Setting those stops glibc from raising its mapping threshold as it sees
  // large blocks freed, so every block over 128 KiB would be mapped, faulted
  // in and unmapped anew: the heap serves them instead.
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlockBytes);

  Credentials creds;
  const ParsedOptions options = ParseOptions(argc, argv, creds);
  if (!options.error.empty()) Fail(options.error);
  if (!options.info.empty()) {
    if (std::fputs((options.info + "\n").c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
      Fail(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    return 0;
  }

  ListingReader reader(creds, stdout, stderr, options.first_line, options.warning_report);
  ReadLines(STDIN_FILENO, reader);
  reader.Finish();
  return 0;
}

}  // namespace sidefiles
