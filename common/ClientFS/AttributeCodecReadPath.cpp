#include "ClientFS/AttributeCodecReadPath.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecDirConsolidation.h"
#include "ClientFS/AttributeCodecHashRecovery.h"
#include "ClientFS/AttributeCodecLinkRecords.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace {

using Attributes = CommonCacheMetadataMap_Attributes;

enum class Source : uint8_t { SINGLE, PARTIAL, CONSOLIDATED };

// One record that a source gives for an object, reduced to what the fold
// takes: a million of these must stay small.
struct Row {
  FoldedRecord record;
  int64_t order;
  Source source;
};

// What the fold sorts rows by.
struct RowKey {
  Hash128 hash;
  int64_t order;
  uint32_t row;  // insertion order: at equal times the first inserted stays

  bool operator<(const RowKey& other) const {
    if (hash != other.hash) return hash < other.hash;
    if (order != other.order) return order < other.order;
    return row < other.row;
  }
};

FoldedRecord::AclBytes HashBytes(const std::string& hash) {
  FoldedRecord::AclBytes bytes{};
  std::memcpy(bytes.data(), hash.data(), std::min(hash.size(), bytes.size()));
  return bytes;
}

class ReadPath {
 public:
  ReadPath(const std::string& directory_print, ParseTraceMap* trace_map, TraceErrors* trace_errors)
      : directory_print_(directory_print), trace_map_(trace_map), trace_errors_(trace_errors) {}

  void Reserve(size_t rows) { rows_.reserve(rows); }

  void AddSingles(SingleAttributeParts& singles) {
    StartRun();
    std::vector<CloudUri> sources;
    singles.ForEachPayload(false, trace_errors_, [&](const SingleAttributeParts::Payload& single) {
      const CloudUri& first_uri = single.records.front()->Uri();
      if (!single.joined) {
        AddTraceError(first_uri, "Failed to join payload parts");
        return;
      }
      Attributes attr;
      if (!StatsFromPayload(single.payload, attr)) return;
      attr.timestamp_nsec = SaturatingNanoseconds(single.timestamp_sec, 0);
      const int64_t order = OrderingTime(attr, single.timestamp_sec);
      const Hash128 hash = DecodeRecordHash(single.hash_dir, single.hash_alphabet);
      Add(hash, order, Source::SINGLE, attr, &first_uri);
      if (trace_map_ != nullptr) {
        attr.first_uri = first_uri;
        attr.record_hash = hash.to_string();
        sources.clear();
        for (const auto* record : single.records) sources.push_back(record->Uri());
        const auto type =
            single.records.size() > 1 ? ParseTraceEntry::SINGLE_PART : ParseTraceEntry::SINGLE;
        (*trace_map_)[hash].entries.emplace_back(sources, type, attr);
      }
    });
  }

  void AddPartial(const PayloadInfo& partial) {
    if (partial.failed_to_join) {
      if (!partial.filenames.empty()) {
        AddTraceError(partial.filenames.front(), "Failed to join payload parts");
      }
      return;
    }
    const std::shared_ptr<ConsolidatedAttributes> table =
        DecodeConsolidatedPayload(partial.payload, TMP_AGREGATE);
    if (table->consolidation_status != ConsolidatedAttributes::SUCCESS) {
      Logging::Print(Logging::DEBUG,
                     "Error reading partially consolidated payload in ParseRecords [{}]",
                     directory_print_);
      return;
    }
    const size_t rows = std::min(
        {table->masks.size(), table->hashes.size(), table->single_attr_timestamps_sec.size()});
    StartRun();
    for (size_t i = 0; i < rows; ++i) {
      AddTableRow(*table, i, table->single_attr_timestamps_sec[i], Source::PARTIAL,
                  partial.filenames, ParseTraceEntry::PARTIAL);
    }
  }

  void AddDirectoryConsolidation(const ConsolidatedAttributes& table) {
    const std::vector<CloudUri> sources =
        table.hash_file_uri ? std::vector<CloudUri>{*table.hash_file_uri} : std::vector<CloudUri>{};
    const size_t rows = std::min(table.masks.size(), table.hashes.size());
    StartRun();
    for (size_t i = 0; i < rows; ++i) {
      AddTableRow(table, i, table.timestamp_sec, Source::CONSOLIDATED, sources,
                  ParseTraceEntry::CONSOLIDATED);
    }
  }

  // Folds each object's records, oldest first, into its result record.
  FoldedRecords Fold() {
    SortRows();
    size_t objects = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (i == 0 || rows_[i].record.hash != rows_[i - 1].record.hash) ++objects;
    }
    FoldedRecords folded;
    folded.reserve(objects);
    for (auto first = rows_.begin(); first != rows_.end();) {
      const auto last = std::find_if(first, rows_.end(), [&first](const Row& row) {
        return row.record.hash != first->record.hash;
      });
      FoldedRecord& result = folded.emplace_back();
      result.hash = first->record.hash;
      for (auto row = first; row != last; ++row) {
        if (row != first && row->order == std::prev(row)->order) {
          // Only the first record inserted at a time counts.
          if (row->source == Source::SINGLE) {
            Logging::Print(Logging::WARNING, "Duplicate timestamp {} found for {}", row->order,
                           directory_print_);
          }
          continue;
        }
        Apply(row->record, result);
      }
      first = last;
    }
    rows_ = {};
    run_starts_.clear();
    return folded;
  }

 private:
  // Each source's rows are a run: single-attribute rows come in the order of
  // their keys, which is often the order of their hashes already.
  void StartRun() { run_starts_.push_back(rows_.size()); }

  // Orders the keys run by run, leaving runs already in order as they are,
  // then merges neighbouring runs until one is left. The row number makes
  // the order total, so the result is the one a sort of all keys gives.
  void SortKeys(std::vector<RowKey>& keys) const {
    std::vector<size_t> bounds = run_starts_;
    if (bounds.empty() || bounds.front() != 0) bounds.insert(bounds.begin(), 0);
    bounds.push_back(keys.size());
    for (size_t r = 0; r + 1 < bounds.size(); ++r) {
      const auto first = keys.begin() + ptrdiff_t(bounds[r]);
      const auto last = keys.begin() + ptrdiff_t(bounds[r + 1]);
      if (!std::is_sorted(first, last)) std::sort(first, last);
    }
    while (bounds.size() > 2) {
      std::vector<size_t> merged = {0};
      for (size_t r = 0; r + 1 < bounds.size(); r += 2) {
        if (r + 2 < bounds.size()) {
          std::inplace_merge(keys.begin() + ptrdiff_t(bounds[r]),
                             keys.begin() + ptrdiff_t(bounds[r + 1]),
                             keys.begin() + ptrdiff_t(bounds[r + 2]));
        }
        merged.push_back(bounds[std::min(r + 2, bounds.size() - 1)]);
      }
      bounds = std::move(merged);
    }
  }

  // Orders the rows by object, then time, then insertion. Small keys are
  // sorted and the rows then moved once each, along the permutation's
  // cycles: rows are large to move, and no second array of them is made.
  void SortRows() {
    std::vector<RowKey> keys;
    keys.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) {
      keys.push_back(RowKey{rows_[i].record.hash, rows_[i].order, uint32_t(i)});
    }
    SortKeys(keys);
    for (size_t start = 0; start < keys.size(); ++start) {
      if (keys[start].row == start) continue;  // in place, or placed already
      Row held = std::move(rows_[start]);
      for (size_t at = start;;) {
        const size_t from = keys[at].row;
        keys[at].row = uint32_t(at);
        if (from == start) {
          rows_[at] = std::move(held);
          break;
        }
        rows_[at] = std::move(rows_[from]);
        at = from;
      }
    }
  }

  static void Apply(const FoldedRecord& row, FoldedRecord& result) {
    if (row.mask == 0) {  // a deletion
      result = FoldedRecord{.hash = result.hash};
      return;
    }
    result.mask |= row.mask;
    result.timestamp_nsec = row.timestamp_nsec;
    result.first_uri = row.first_uri;
    if (row.mask & DEFAULT_ACL_BIT) result.default_acl = row.default_acl;
    if (row.mask & FILE_ACL_BIT) result.acl = row.acl;
    if (row.mask & GROUP_BIT) result.gid = row.gid;
    if (row.mask & USER_BIT) result.uid = row.uid;
    if (row.mask & MODE_BIT) result.mode = row.mode;
    if (row.mask & CTIME_BIT) result.ctime = row.ctime;
    if (row.mask & MTIME_BIT) result.mtime = row.mtime;
    // The location travels with its bit, or plans would compare a lost one.
    if (row.mask & LOCATION_BIT) result.location_id = row.location_id;
  }

  void Add(const Hash128& hash, int64_t order, Source source, const Attributes& attr,
           const CloudUri* first_uri) {
    const FoldedRecord record{.hash = hash,
                              .timestamp_nsec = attr.timestamp_nsec,
                              .mtime = attr.attribs.st_mtim,
                              .ctime = attr.attribs.st_ctim,
                              .first_uri = first_uri,
                              .mode = attr.attribs.st_mode,
                              .uid = attr.attribs.st_uid,
                              .gid = attr.attribs.st_gid,
                              .acl = HashBytes(attr.acl_hash),
                              .default_acl = HashBytes(attr.default_acl_hash),
                              .location_id = attr.location_id,
                              .mask = attr.mask};
    rows_.push_back(Row{record, order, source});
  }

  void AddTableRow(const ConsolidatedAttributes& table, size_t i, int64_t source_sec, Source source,
                   const std::vector<CloudUri>& sources, ParseTraceEntry::SourceType trace_type) {
    Attributes attr = table.GetAttributeFields(i);
    Add(table.hashes[i], OrderingTime(attr, source_sec), source, attr, nullptr);
    if (trace_map_ != nullptr && !sources.empty()) {
      attr.record_hash = table.hashes[i].to_string();
      (*trace_map_)[table.hashes[i]].entries.emplace_back(sources, trace_type, attr);
    }
  }

  // The record hash a single-attribute directory name carries; zero where
  // the decoder wrote nothing.
  Hash128 DecodeRecordHash(std::string_view hash_dir, Alphabet alphabet) const {
    std::array<uint8_t, RECORD_HASH_BYTES> hash{};
    if (Decode(hash_dir, hash.data(), 0, hash.size(), alphabet) == size_t(-1)) {
      Logging::Print(Logging::DEBUG, "Error reading hash of single attr in ParseRecords [{}]",
                     directory_print_);
    }
    return Hash128(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
  }

  void AddTraceError(const CloudUri& uri, const char* message) {
    if (trace_errors_ != nullptr) trace_errors_->emplace_back(uri.str(), message);
  }

  const std::string& directory_print_;
  ParseTraceMap* trace_map_;
  TraceErrors* trace_errors_;
  std::vector<Row> rows_;
  std::vector<size_t> run_starts_;  // where each source's rows begin
};

// acl_out gets every ACL payload that joins: its text after the 4-byte
// length, at most that long.
void ReadAclTexts(const std::map<std::string, AclPayloadInfo>& acls,
                  std::map<std::string, std::string>& acl_out) {
  for (const auto& [hash, acl] : acls) {
    if (acl.failed_to_join) continue;
    // Too short to hold its length: no text can be told.
    const std::optional<uint32_t> length = acl.TextLength();
    if (length) acl_out[hash] = acl.payload.substr(AclPayloadInfo::LENGTH_BYTES, *length);
  }
}

// Names the traced objects after the listed entries they belong to.
void NameTraceObjects(const IParseUri& uri_parser, const CloudList::TransportRecordList& records,
                      ParseTraceMap& trace_map, const SidefileFolders& folders) {
  for (const CloudList::TransportRecordPtr& record : records) {
    if (folders.InReserved(record->Uri())) continue;
    const CloudUriParts parts = uri_parser.ParseUri(record->Uri());
    const auto traced = trace_map.find(RecordHash(parts));
    if (traced != trace_map.end()) traced->second.uri = parts.prefix + parts.key;
  }
}

}  // namespace

FoldedRecords ReadFoldedRecords(const IParseUri& uri_parser,
                                const CloudList::TransportRecordList& stat_records,
                                const CloudList::TransportRecordList& records,
                                std::map<std::string, std::string>& acl_out,
                                const std::string& directory_print, ParseTraceMap* trace_map,
                                TraceErrors* trace_errors, const SidefileFolders& folders) {
  // Nothing read here is removed, so failures carry no removal notes.
  constexpr bool removal = false;
  GatheredSidefiles gathered;
  GatherSidefileParts(stat_records, gathered, false, removal, trace_errors, folders);
  JoinAclPayloads(gathered.acls, removal, trace_errors);
  ReadAclTexts(gathered.acls, acl_out);

  std::map<std::string, PayloadInfo> partials =
      JoinPartialPayloads(gathered.partials, removal, trace_errors);
  gathered.partials = ConsolidatedPartGatherer();

  // Read ahead of the rows it adds last, so that room is made for all rows
  // at once; its trace errors still follow those of the other sources.
  TraceErrors directory_errors;
  const std::shared_ptr<ConsolidatedAttributes> directory =
      ParseConsolidatedRecords(stat_records, directory_print, DEFAULT_CONSOLIDATION_PERIOD_SEC,
                               DEFAULT_CONSOLIDATION_GRACE_SEC,
                               trace_errors != nullptr ? &directory_errors : nullptr, folders);
  directory->RecoverCompleteHashes(uri_parser, records, true, folders);

  ReadPath read_path(directory_print, trace_map, trace_errors);
  // Room for the rows at once: a million rows must not be copied as they
  // grow. Counts that payloads claim are trusted only as far as the input
  // that is already held goes.
  size_t rows = gathered.singles.PartCount() + directory->hashes.size();
  for (const auto& [hash, partial] : partials) {
    if (!partial.failed_to_join) rows += ConsolidatedRowCount(partial.payload);
  }
  read_path.Reserve(std::min(rows, stat_records.size() + records.size()));
  {
    // Released once read: a large directory's parts need not outlive them.
    SingleAttributeParts singles = std::move(gathered.singles);
    read_path.AddSingles(singles);
  }
  // Each payload is released once read, before the table of the next.
  for (auto& [hash, partial] : partials) {
    read_path.AddPartial(partial);
    partial = PayloadInfo();
  }
  partials.clear();
  read_path.AddDirectoryConsolidation(*directory);
  if (trace_errors != nullptr) {
    trace_errors->insert(trace_errors->end(), directory_errors.begin(), directory_errors.end());
  }

  FoldedRecords folded = read_path.Fold();
  if (trace_map != nullptr) NameTraceObjects(uri_parser, records, *trace_map, folders);
  return folded;
}

AttributeMap ParseRecords(const IParseUri& uri_parser,
                          const CloudList::TransportRecordList& stat_records,
                          const CloudList::TransportRecordList& records,
                          std::map<std::string, std::string>& acl_out,
                          CloudList::TransportRecordList& found_symlinks,
                          std::string directory_print, ParseTraceMap* trace_map,
                          TraceErrors* trace_errors, const SidefileFolders& folders) {
  ParseSymLinkRecords(stat_records, found_symlinks, NO, nullptr, "", folders);
  return ToAttributeMap(ReadFoldedRecords(uri_parser, stat_records, records, acl_out,
                                          directory_print, trace_map, trace_errors, folders));
}

int64_t SaturatingNanoseconds(int64_t seconds, int64_t nanoseconds) {
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  constexpr int64_t MIN = std::numeric_limits<int64_t>::min();
  int64_t product = 0;
  if (__builtin_mul_overflow(seconds, PERSISTED_TO_CACHE_TIMESTAMP_RATIO, &product)) {
    return seconds > 0 ? MAX : MIN;
  }
  int64_t sum = 0;
  if (__builtin_add_overflow(product, nanoseconds, &sum)) return nanoseconds > 0 ? MAX : MIN;
  return sum;
}

int64_t OrderingTime(const CommonCacheMetadataMap_Attributes& attr, int64_t source_sec) {
  const timespec& ctime = attr.attribs.st_ctim;
  if (ctime.tv_sec > 0) return SaturatingNanoseconds(ctime.tv_sec, ctime.tv_nsec);
  return SaturatingNanoseconds(source_sec, 0);
}

}  // namespace AttributeCodec
