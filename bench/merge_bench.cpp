// The consolidation merge of one directory at 1,000 and 1,000,000 entries:
// every entry with one single-attribute sidefile and no consolidation yet
// (the first merge builds the table), or every entry in a directory
// consolidation with a tenth of them changed since by single-attribute
// sidefiles (the merge folds them in and rewrites the table). The time per
// entry should stay nearly flat from one size to the other: the merge sorts
// and indexes by hash and never scans per candidate.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace {

using namespace AttributeCodec;
using namespace bench_support;

constexpr time_t CHANGED_SEC = 1700000000;  // every state is older than the bound
constexpr time_t NOW_SEC = 1710000000;

Directory WithSingles(size_t n) {
  Directory directory = Entries(n);
  std::mt19937_64 random(n);
  for (size_t i = 0; i < n; ++i) {
    AddSingle(directory, Record(i, random, CHANGED_SEC), CHANGED_SEC * 1000);
  }
  return directory;
}

Directory WithConsolidationAndChanges(size_t n) {
  Directory directory = Entries(n);
  std::mt19937_64 random(n);
  std::vector<CommonCacheMetadataMap_Attributes> records;
  for (size_t i = 0; i < n; ++i) records.push_back(Record(i, random, CHANGED_SEC));
  AddConsolidation(directory, records, CHANGED_SEC - 3600);
  for (size_t i = 0; i < n; i += 10) {
    CommonCacheMetadataMap_Attributes changed = Record(i, random, CHANGED_SEC);
    changed.attribs.st_ctim = {CHANGED_SEC, 0};
    changed.timestamp_nsec = CHANGED_SEC * 1000000000LL;
    AddSingle(directory, changed, CHANGED_SEC * 1000);
  }
  return directory;
}

void Merge(benchmark::State& state, const Directory& directory) {
  AttributeCodec::Now = [] { return timespec{NOW_SEC, 0}; };
  const int64_t bound = NOW_SEC - NOW_SEC % 3600 - 300;
  size_t created = 0;
  for (auto _ : state) {
    std::set<CloudUri> to_delete, if_successful;
    std::vector<std::string> to_create;
    std::string hashes;
    const uint64_t result = ConsolidateFolderWithThreshold(
        CloudUri::Parse(BUCKET + DIR).value(), 3600, 300, sidefiles::BucketParser(),
        directory.entries, directory.sidefiles, to_delete, if_successful, to_create, nullptr,
        hashes, bound, SPLIT_AT, MAX_PATH, QB);
    if (result != uint64_t(bound) || hashes.size() != 16 * directory.entries.size()) std::abort();
    created = to_create.size();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * directory.entries.size()));
  state.counters["parts_created"] = double(created);
  state.counters["sidefiles_listed"] = double(directory.sidefiles.size());
}

void BM_MergeSingles(benchmark::State& state) {
  Merge(state, WithSingles(size_t(state.range(0))));
}

void BM_MergeIntoConsolidation(benchmark::State& state) {
  Merge(state, WithConsolidationAndChanges(size_t(state.range(0))));
}

BENCHMARK(BM_MergeSingles)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeIntoConsolidation)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
