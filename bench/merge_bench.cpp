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

#include "../tests/common/ClientFS/BucketKeyParser.h"
#include "ClientFS/AttributeCodec.h"

namespace {

using namespace AttributeCodec;

constexpr size_t SPLIT_AT = 250;
constexpr size_t MAX_PATH = 1015;
constexpr time_t CHANGED_SEC = 1700000000;  // every state is older than the bound
constexpr time_t NOW_SEC = 1710000000;
const std::string BUCKET = "s3://bucket/";
const std::string DIR = "some/directory/";
const std::string FOLDER = DIR + ".qb/";
const SidefileFolders QB{QB_FOLDER, true};
const sidefile_test::BucketKeyParser parser;

CloudList::TransportRecordPtr Listed(const std::string& key, uint64_t time_ms) {
  return CloudList::MakeTransport('F', CloudUri::Parse(BUCKET + key).value(), "", "", 0,
                                  TimestampMs(time_ms));
}

struct Directory {
  CloudList::TransportRecordList entries;
  CloudList::TransportRecordList sidefiles;
};

CommonCacheMetadataMap_Attributes Record(size_t i, std::mt19937_64& random) {
  const std::string key = DIR + "file-" + std::to_string(i);
  CommonCacheMetadataMap_Attributes record;
  record.record_hash = Blake3Hasher::Hash(key.c_str(), 16);
  record.mask = MODE_BIT | USER_BIT | GROUP_BIT | CTIME_BIT | MTIME_BIT;
  record.attribs.st_mode = 0644;
  record.attribs.st_uid = uint32_t(1000 + random() % 20);
  record.attribs.st_gid = uint32_t(100 + random() % 5);
  record.attribs.st_ctim = {CHANGED_SEC - time_t(random() % 31536000), long(random() % 1000)};
  record.attribs.st_mtim = {record.attribs.st_ctim.tv_sec - time_t(random() % 1000), 0};
  record.timestamp_nsec = record.attribs.st_ctim.tv_sec * 1000000000LL;
  return record;
}

void AddSingle(Directory& directory, const CommonCacheMetadataMap_Attributes& record) {
  for (const auto& [hash_dir, part] : detail::StatsToFilenamesSalted(
           record, FOLDER.size(), SPLIT_AT, MAX_PATH, false, Base32, 1700000000000)) {
    directory.sidefiles.push_back(Listed(FOLDER + hash_dir + part, CHANGED_SEC * 1000));
  }
}

Directory Entries(size_t n) {
  Directory directory;
  for (size_t i = 0; i < n; ++i) {
    directory.entries.push_back(Listed(DIR + "file-" + std::to_string(i), 1690000000000));
  }
  return directory;
}

Directory WithSingles(size_t n) {
  Directory directory = Entries(n);
  std::mt19937_64 random(n);
  for (size_t i = 0; i < n; ++i) AddSingle(directory, Record(i, random));
  return directory;
}

Directory WithConsolidationAndChanges(size_t n) {
  Directory directory = Entries(n);
  std::mt19937_64 random(n);
  std::vector<CommonCacheMetadataMap_Attributes> records;
  for (size_t i = 0; i < n; ++i) records.push_back(Record(i, random));
  auto table = ConsolidationFromAttributes(records);
  table->timestamp_sec = CHANGED_SEC - 3600;
  if (table->TruncateHashes(parser, directory.entries) == ConsolidatedAttributes::TRUNCATE_FAILED) {
    std::abort();
  }
  std::vector<std::string> names;
  if (!AppendConsolidationFiles(FOLDER + "M/", table, names, SPLIT_AT, MAX_PATH, Base32)) {
    std::abort();
  }
  for (const std::string& name : names) {
    directory.sidefiles.push_back(Listed(name, (CHANGED_SEC - 3600) * 1000));
  }
  for (size_t i = 0; i < n; i += 10) {
    CommonCacheMetadataMap_Attributes changed = Record(i, random);
    changed.attribs.st_ctim = {CHANGED_SEC, 0};
    changed.timestamp_nsec = CHANGED_SEC * 1000000000LL;
    AddSingle(directory, changed);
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
        CloudUri::Parse(BUCKET + DIR).value(), 3600, 300, parser, directory.entries,
        directory.sidefiles, to_delete, if_successful, to_create, nullptr, hashes, bound, SPLIT_AT,
        MAX_PATH, QB);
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
