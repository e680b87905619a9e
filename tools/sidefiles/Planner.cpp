#include "tools/sidefiles/Planner.h"

#include <malloc.h>
#include <sys/types.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ClientFS/CloudClientStructs.h"
#include "tools/sidefiles/Fail.h"
#include "tools/sidefiles/ListingReader.h"
#include "tools/sidefiles/Options.h"

namespace sidefiles {

namespace {

constexpr int kKeptHeapBytes = 256 << 20;
constexpr int kHeapGrowthBytes = 16 << 20;

// Feeds every line of `in` to the reader; a last line without LF counts.
void ReadLines(FILE* in, ListingReader& reader) {
  char* raw = nullptr;
  size_t capacity = 0;
  const std::unique_ptr<char*, void (*)(char**)> release(&raw, [](char** p) { std::free(*p); });
  for (ssize_t length; (length = getline(&raw, &capacity, in)) >= 0;) {
    std::string_view line(raw, static_cast<size_t>(length));
    if (line.ends_with('\n')) line.remove_suffix(1);
    reader.HandleLine(line);
  }
  if (std::ferror(in)) Fail(std::string("cannot read the listing: ") + std::strerror(errno));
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

  Credentials creds;
  const std::string error = ParseOptions(argc, argv, creds);
  if (!error.empty()) Fail(error);

  ListingReader reader(creds, stdout);
  ReadLines(stdin, reader);
  reader.Finish();
  return 0;
}

}  // namespace sidefiles
