// Consolidated payloads of a directory: writing a table into part names and
// reading the names back into a table, per entry, at 1,000 and 1,000,000
// entries; after the timed reads, a read is checked entry by entry against
// what was written. "setup_rss_mb" is the process's peak resident size while
// it made the test data, "peak_rss_mb" its peak during the timed loop; run
// one case per process (--benchmark_filter) to read them per case.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodec.h"

namespace {

using namespace AttributeCodec;

constexpr size_t SPLIT_AT = 250;
constexpr size_t MAX_PATH = 1015;
const std::string PREFIX = "bucket/some/directory/.qb/M/";

// A directory of n entries with the spread of a real one: a few owners,
// change times within a year, most entries with every field.
ConsolidatedAttributes MakeTable(size_t n) {
  std::mt19937_64 random(n);
  ConsolidatedAttributes table;
  // Built in batches so that the records never outweigh the table.
  constexpr size_t BATCH = 10000;
  for (size_t done = 0; done < n; done += BATCH) {
    std::vector<CommonCacheMetadataMap_Attributes> records(std::min(BATCH, n - done));
    for (auto& record : records) {
      std::string hash(16, '\0');
      for (char& c : hash) c = static_cast<char>(random());
      record.record_hash = hash;
      record.mask = MODE_BIT | USER_BIT | GROUP_BIT | CTIME_BIT | MTIME_BIT;
      if (random() % 10 == 0) record.mask |= FILE_ACL_BIT;
      record.attribs.st_mode = 0100644;
      record.attribs.st_uid = 1000 + random() % 20;
      record.attribs.st_gid = 100 + random() % 5;
      record.attribs.st_ctim = {static_cast<time_t>(1700000000 + random() % 31536000),
                                static_cast<long>(random() % 1000000000)};
      record.attribs.st_mtim = {
          record.attribs.st_ctim.tv_sec - static_cast<time_t>(random() % 1000), 0};
      record.acl_hash = "\x01\x02\x03\x04";
      record.timestamp_nsec = 1700000000LL * 1000000000;
    }
    table += *ConsolidationFromAttributes(records);
  }
  for (const Hash128& hash : table.hashes) table.truncated_hashes.emplace_back(hash);
  table.truncated_hashes = compute_minimal_truncature(table.truncated_hashes, 24);
  table.timestamp_sec = 1700000000;
  return table;
}

// The names of the table's payload; `payload_hashes` gets the whole hashes
// in payload order.
std::vector<std::string> WriteNames(const ConsolidatedAttributes& table,
                                    std::vector<Hash128>* payload_hashes = nullptr) {
  auto copy = std::make_shared<ConsolidatedAttributes>(table);
  std::vector<std::string> names;
  if (!AppendConsolidationFiles(PREFIX, copy, names, SPLIT_AT, MAX_PATH, Base32)) std::abort();
  if (payload_hashes != nullptr) *payload_hashes = std::move(copy->hashes);
  return names;
}

// Whether every entry read gives back the fields of the table entry whose
// hash stands at its position of the payload.
bool ReadsAsWritten(const ConsolidatedAttributes& written, const std::vector<Hash128>& payload_hashes,
                    const ConsolidatedAttributes& read) {
  if (read.masks.size() != payload_hashes.size()) return false;
  std::vector<size_t> by_hash(written.hashes.size());
  for (size_t j = 0; j < by_hash.size(); ++j) by_hash[j] = j;
  std::sort(by_hash.begin(), by_hash.end(),
            [&written](size_t a, size_t b) { return written.hashes[a] < written.hashes[b]; });
  for (size_t i = 0; i < payload_hashes.size(); ++i) {
    const auto found = std::lower_bound(
        by_hash.begin(), by_hash.end(), payload_hashes[i],
        [&written](size_t j, const Hash128& hash) { return written.hashes[j] < hash; });
    if (found == by_hash.end() || !(written.hashes[*found] == payload_hashes[i])) return false;
    const CommonCacheMetadataMap_Attributes want = written.GetAttribute(*found);
    const CommonCacheMetadataMap_Attributes got = read.GetAttribute(i);
    if (got.mask != want.mask || got.attribs.st_mode != want.attribs.st_mode ||
        got.attribs.st_uid != want.attribs.st_uid || got.attribs.st_gid != want.attribs.st_gid ||
        ToNanoseconds(got.attribs.st_ctim) != ToNanoseconds(want.attribs.st_ctim) ||
        ToNanoseconds(got.attribs.st_mtim) != ToNanoseconds(want.attribs.st_mtim) ||
        got.acl_hash != want.acl_hash) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<ConsolidatedAttributes> ReadNames(const std::vector<std::string>& names) {
  std::string payload;
  for (const std::string& name : names) {
    payload += ConsolidatedPayloadPartFromFilename(name.substr(PREFIX.size())).part_content;
  }
  return DecodeConsolidatedPayload(payload, DIRECTORY);
}

// The process's peak resident size since it started or since the last
// ResetPeakRss, in MiB.
double PeakRssMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return -1;
}

// Also hands the memory the setup freed back, so that the next peak counts
// what is live.
void ResetPeakRss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Counters per entry; the peak is that of the timed loop alone, the setup's
// (the test data) was taken before it.
void ReportPerEntry(benchmark::State& state, size_t entries, double setup_rss_mb) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries));
  state.counters["setup_rss_mb"] = setup_rss_mb;
  state.counters["peak_rss_mb"] = PeakRssMb();
}

void BM_PayloadWrite(benchmark::State& state) {
  const size_t entries = static_cast<size_t>(state.range(0));
  const ConsolidatedAttributes table = MakeTable(entries);
  const double setup_rss_mb = PeakRssMb();
  ResetPeakRss();
  size_t name_count = 0;
  for (auto _ : state) {
    const std::vector<std::string> names = WriteNames(table);
    name_count = names.size();
    benchmark::DoNotOptimize(names.data());
  }
  state.counters["names"] = static_cast<double>(name_count);
  ReportPerEntry(state, entries, setup_rss_mb);
}

// Reads the payload of MakeTable(entries) once more and aborts unless every
// entry gives back what was written. Run after the timed reads, so that the
// written table does not count in their peak memory.
void CheckReadsAsWritten(size_t entries) {
  const ConsolidatedAttributes written = MakeTable(entries);
  std::vector<Hash128> payload_hashes;
  const auto read = ReadNames(WriteNames(written, &payload_hashes));
  if (read->consolidation_status != ConsolidatedAttributes::SUCCESS ||
      !ReadsAsWritten(written, payload_hashes, *read)) {
    std::fprintf(stderr, "the payload of %zu entries does not read as written\n", entries);
    std::abort();
  }
}

void BM_PayloadRead(benchmark::State& state) {
  const size_t entries = static_cast<size_t>(state.range(0));
  const std::vector<std::string> names = WriteNames(MakeTable(entries));
  const double setup_rss_mb = PeakRssMb();
  ResetPeakRss();
  for (auto _ : state) {
    const auto table = ReadNames(names);
    if (table->consolidation_status != ConsolidatedAttributes::SUCCESS ||
        table->masks.size() != entries) {
      std::abort();
    }
    benchmark::DoNotOptimize(table.get());
  }
  ReportPerEntry(state, entries, setup_rss_mb);
  CheckReadsAsWritten(entries);
}

BENCHMARK(BM_PayloadWrite)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadRead)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
