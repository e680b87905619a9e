// Consolidated payloads of a directory: writing a table into part names and
// reading the names back into a table, per entry, at 1,000 and 1,000,000
// entries. "peak_rss_mb" is the process's peak resident size so far and
// "setup_rss_mb" the same before the timed loop (the test data alone); run
// one case per process (--benchmark_filter) to read them per case.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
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

std::vector<std::string> WriteNames(const ConsolidatedAttributes& table) {
  auto copy = std::make_shared<ConsolidatedAttributes>(table);
  std::vector<std::string> names;
  if (!AppendConsolidationFiles(PREFIX, copy, names, SPLIT_AT, MAX_PATH, Base32)) std::abort();
  return names;
}

std::shared_ptr<ConsolidatedAttributes> ReadNames(const std::vector<std::string>& names) {
  std::string payload;
  for (const std::string& name : names) {
    payload += ConsolidatedPayloadPartFromFilename(name.substr(PREFIX.size())).part_content;
  }
  return DecodeConsolidatedPayload(payload, DIRECTORY);
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

void ReportPerEntry(benchmark::State& state, size_t entries, double setup_rss_mb) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries));
  state.counters["setup_rss_mb"] = setup_rss_mb;
  state.counters["peak_rss_mb"] = PeakRssMb();
}

void BM_PayloadWrite(benchmark::State& state) {
  const size_t entries = static_cast<size_t>(state.range(0));
  const ConsolidatedAttributes table = MakeTable(entries);
  const double setup_rss_mb = PeakRssMb();
  size_t name_count = 0;
  for (auto _ : state) {
    const std::vector<std::string> names = WriteNames(table);
    name_count = names.size();
    benchmark::DoNotOptimize(names.data());
  }
  state.counters["names"] = static_cast<double>(name_count);
  ReportPerEntry(state, entries, setup_rss_mb);
}

void BM_PayloadRead(benchmark::State& state) {
  const size_t entries = static_cast<size_t>(state.range(0));
  const std::vector<std::string> names = WriteNames(MakeTable(entries));
  const double setup_rss_mb = PeakRssMb();
  for (auto _ : state) {
    const auto table = ReadNames(names);
    if (table->consolidation_status != ConsolidatedAttributes::SUCCESS ||
        table->masks.size() != entries) {
      std::abort();
    }
    benchmark::DoNotOptimize(table.get());
  }
  ReportPerEntry(state, entries, setup_rss_mb);
}

BENCHMARK(BM_PayloadWrite)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PayloadRead)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
