// The attribute read path of one directory at 1,000 and 1,000,000 entries:
// every entry with one single-attribute sidefile, or every entry in one
// directory consolidation (whose truncated hashes are matched against the
// listing). Heap bytes are counted through the global allocation functions:
// "peak_bytes_per_entry" is the most that one read held at once beyond the
// listing it was given (its working memory and the returned map),
// "result_bytes_per_entry" what the returned map alone holds, and
// "listing_bytes_per_entry" what the listing records and their names hold.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

std::atomic<size_t> heap_in_use{0};
std::atomic<size_t> heap_peak{0};

void* CountedAllocation(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  const size_t now = heap_in_use += malloc_usable_size(block);
  size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
  return block;
}

void CountedRelease(void* block) {
  if (block == nullptr) return;
  heap_in_use -= malloc_usable_size(block);
  std::free(block);
}

}  // namespace

void* operator new(size_t size) {
  return CountedAllocation(size);
}
void* operator new[](size_t size) {
  return CountedAllocation(size);
}
void operator delete(void* block) noexcept {
  CountedRelease(block);
}
void operator delete[](void* block) noexcept {
  CountedRelease(block);
}
void operator delete(void* block, size_t) noexcept {
  CountedRelease(block);
}
void operator delete[](void* block, size_t) noexcept {
  CountedRelease(block);
}

namespace {

using namespace AttributeCodec;
using namespace bench_support;
using sidefiles::BucketParser;

constexpr time_t CONSOLIDATED_SEC = 1700000000;

std::vector<CommonCacheMetadataMap_Attributes> Records(size_t n) {
  std::mt19937_64 random(n);
  std::vector<CommonCacheMetadataMap_Attributes> records;
  for (size_t i = 0; i < n; ++i) records.push_back(Record(i, random, CONSOLIDATED_SEC));
  return records;
}

Directory WithSingles(size_t n) {
  Directory directory = Entries(n);
  for (const auto& record : Records(n)) AddSingle(directory, record, 1720000000000);
  return directory;
}

Directory WithConsolidation(size_t n) {
  Directory directory = Entries(n);
  AddConsolidation(directory, Records(n), CONSOLIDATED_SEC);
  return directory;
}

void ReadDirectory(benchmark::State& state, const Directory& directory) {
  const size_t entries = directory.entries.size();
  const size_t listing_bytes = heap_in_use.load();
  size_t peak_bytes = 0, result_bytes = 0;
  for (auto _ : state) {
    const size_t before = heap_in_use.load();
    heap_peak = before;
    std::map<std::string, std::string> acls;
    CloudList::TransportRecordList links;
    const auto result = ParseRecords(BucketParser(), directory.sidefiles, directory.entries, acls,
                                     links, DIR, nullptr, nullptr, QB);
    if (result.size() != entries) std::abort();
    peak_bytes = std::max(peak_bytes, heap_peak.load() - before);
    result_bytes = heap_in_use.load() - before;
    benchmark::DoNotOptimize(result.size());
  }
  state.SetItemsProcessed(int64_t(state.iterations() * entries));
  const auto per_entry = [entries](size_t bytes) { return double(bytes) / double(entries); };
  state.counters["peak_bytes_per_entry"] = per_entry(peak_bytes);
  state.counters["result_bytes_per_entry"] = per_entry(result_bytes);
  state.counters["listing_bytes_per_entry"] = per_entry(listing_bytes);
}

void BM_ParseRecordsSingles(benchmark::State& state) {
  ReadDirectory(state, WithSingles(size_t(state.range(0))));
}

void BM_ParseRecordsConsolidated(benchmark::State& state) {
  ReadDirectory(state, WithConsolidation(size_t(state.range(0))));
}

BENCHMARK(BM_ParseRecordsSingles)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRecordsConsolidated)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
