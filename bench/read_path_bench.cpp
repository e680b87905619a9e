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

#include "../tests/common/ClientFS/BucketKeyParser.h"
#include "ClientFS/AttributeCodec.h"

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

constexpr size_t SPLIT_AT = 250;
constexpr size_t MAX_PATH = 1015;
const std::string BUCKET = "s3://bucket/";
const std::string DIR = "some/directory/";
const SidefileFolders QB{QB_FOLDER, true};

using sidefile_test::BucketKeyParser;

CloudList::TransportRecordPtr Listed(const std::string& key, uint64_t time_ms) {
  return CloudList::MakeTransport('F', CloudUri::Parse(BUCKET + key).value(), "", "", 0,
                                  TimestampMs(time_ms));
}

struct Directory {
  CloudList::TransportRecordList entries;
  CloudList::TransportRecordList sidefiles;
};

// n files with the spread of a real directory: a few owners, change times
// within a year, every field but the ACLs.
std::vector<CommonCacheMetadataMap_Attributes> Records(size_t n, Directory& directory) {
  std::mt19937_64 random(n);
  std::vector<CommonCacheMetadataMap_Attributes> records(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string key = DIR + "file-" + std::to_string(i);
    directory.entries.push_back(Listed(key, 1690000000000));
    CommonCacheMetadataMap_Attributes& record = records[i];
    record.record_hash = Blake3Hasher::Hash(key.c_str(), 16);
    record.mask = MODE_BIT | USER_BIT | GROUP_BIT | CTIME_BIT | MTIME_BIT;
    record.attribs.st_mode = 0100644;
    record.attribs.st_uid = uint32_t(1000 + random() % 20);
    record.attribs.st_gid = uint32_t(100 + random() % 5);
    record.attribs.st_ctim = {time_t(1690000000 + random() % 31536000), long(random() % 1000)};
    record.attribs.st_mtim = {record.attribs.st_ctim.tv_sec - time_t(random() % 1000), 0};
    record.timestamp_nsec = record.attribs.st_ctim.tv_sec * 1000000000LL;
  }
  return records;
}

Directory WithSingles(size_t n) {
  Directory directory;
  const std::string folder = DIR + ".qb/";
  for (const auto& record : Records(n, directory)) {
    for (const auto& [hash_dir, part] : detail::StatsToFilenamesSalted(
             record, folder.size(), SPLIT_AT, MAX_PATH, false, Base32, 1700000000000)) {
      directory.sidefiles.push_back(Listed(folder + hash_dir + part, 1720000000000));
    }
  }
  return directory;
}

Directory WithConsolidation(size_t n) {
  Directory directory;
  auto table = ConsolidationFromAttributes(Records(n, directory));
  table->timestamp_sec = 1700000000;
  if (table->TruncateHashes(BucketKeyParser(), directory.entries) ==
      ConsolidatedAttributes::TRUNCATE_FAILED) {
    std::abort();
  }
  std::vector<std::string> names;
  if (!AppendConsolidationFiles(DIR + ".qb/M/", table, names, SPLIT_AT, MAX_PATH, Base32)) {
    std::abort();
  }
  for (const std::string& name : names) directory.sidefiles.push_back(Listed(name, 1700000100000));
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
    const auto result = ParseRecords(BucketKeyParser(), directory.sidefiles, directory.entries,
                                     acls, links, DIR, nullptr, nullptr, QB);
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
