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

// The order of rows: by object, then time.
bool ComesBefore(const Hash128& hash, int64_t order, const Hash128& other_hash,
                 int64_t other_order) {
  if (hash != other_hash) return hash < other_hash;
  return order < other_order;
}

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

  void Reserve(size_t rows) {
    rows_.reserve(rows);
    orders_.reserve(rows);
  }

  void AddSingles(SingleAttributeParts& singles) {
    StartRun(Source::SINGLE);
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
      const Hash128 hash = RecordHashOf(single);
      Add(hash, order, attr, &first_uri);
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
    StartRun(Source::PARTIAL);
    for (size_t i = 0; i < rows; ++i) {
      AddTableRow(*table, i, table->single_attr_timestamps_sec[i], partial.filenames,
                  ParseTraceEntry::PARTIAL);
    }
  }

  void AddDirectoryConsolidation(const ConsolidatedAttributes& table) {
    const std::vector<CloudUri> sources =
        table.hash_file_uri ? std::vector<CloudUri>{*table.hash_file_uri} : std::vector<CloudUri>{};
    const size_t rows = std::min(table.masks.size(), table.hashes.size());
    StartRun(Source::CONSOLIDATED);
    for (size_t i = 0; i < rows; ++i) {
      AddTableRow(table, i, table.timestamp_sec, sources, ParseTraceEntry::CONSOLIDATED);
    }
  }

  // Folds each object's records, oldest first, into its result record; of
  // the records of one time only the first inserted counts.
  // The results are written over the sorted rows, each at or before the
  // first row of its object, so no second array of a million is made.
  FoldedRecords Fold() {
    SortRows();
    size_t objects = 0;
    for (size_t first = 0; first < rows_.size();) {
      FoldedRecord result{.hash = rows_[first].hash};
      size_t last = first;
      for (; last < rows_.size() && rows_[last].hash == result.hash; ++last) {
        if (last == first || orders_[last] != orders_[last - 1]) Apply(rows_[last], result);
      }
      rows_[objects++] = result;
      first = last;
    }
    rows_.resize(objects);
    // Many records per object leave much room behind: not kept with the result.
    if (objects < rows_.capacity() / 2) rows_.shrink_to_fit();
    orders_ = {};
    runs_.clear();
    return std::move(rows_);
  }

 private:
  // Each source's rows are a run: single-attribute rows come in the order of
  // their keys, which is often the order of their hashes already, and tables
  // mostly in the order of their hashes.
  void StartRun(Source source) { runs_.push_back(Run{rows_.size(), source}); }

  bool RowLess(size_t a, size_t b) const {
    return ComesBefore(rows_[a].hash, orders_[a], rows_[b].hash, orders_[b]);
  }

  // Orders the rows by object, then time, then insertion. Each run is put in
  // order on its own, then neighbouring runs are merged until one is left:
  // rows are large, and a million of them moved at random would miss the
  // cache on nearly every move, while merges read and write them in order.
  void SortRows() {
    std::vector<size_t> bounds;
    for (const Run& run : runs_) bounds.push_back(run.start);
    if (bounds.empty() || bounds.front() != 0) bounds.insert(bounds.begin(), 0);
    bounds.push_back(rows_.size());
    for (size_t r = 0; r + 1 < bounds.size(); ++r) SortRun(bounds[r], bounds[r + 1]);
    WarnDuplicateSingles();
    while (bounds.size() > 2) {
      std::vector<size_t> merged = {0};
      for (size_t r = 0; r + 1 < bounds.size(); r += 2) {
        if (r + 2 < bounds.size()) MergeRuns(bounds[r], bounds[r + 1], bounds[r + 2]);
        merged.push_back(bounds[std::min(r + 2, bounds.size() - 1)]);
      }
      bounds = std::move(merged);
    }
  }

  // Sorts the rows [first, last) unless they are in order already: small
  // keys are sorted and the rows then moved once each, along the
  // permutation's cycles, so no second array of rows is made.
  void SortRun(size_t first, size_t last) {
    bool sorted = true;
    for (size_t i = first + 1; i < last && sorted; ++i) sorted = !RowLess(i, i - 1);
    if (sorted) return;
    std::vector<RowKey> keys;
    keys.reserve(last - first);
    for (size_t i = first; i < last; ++i) {
      keys.push_back(RowKey{rows_[i].hash, orders_[i], uint32_t(i - first)});
    }
    std::sort(keys.begin(), keys.end());
    for (size_t start = 0; start < keys.size(); ++start) {
      if (keys[start].row == start) continue;  // in place, or placed already
      FoldedRecord held = rows_[first + start];
      for (size_t at = start;;) {
        const size_t from = keys[at].row;
        keys[at].row = uint32_t(at);
        if (from == start) {
          rows_[first + at] = held;
          break;
        }
        rows_[first + at] = rows_[first + from];
        at = from;
      }
    }
    for (size_t k = 0; k < keys.size(); ++k) orders_[first + k] = keys[k].order;
  }

  // Single-attribute rows are inserted first, so a single-attribute row that
  // an earlier one of the same object and time supersedes has it next to it
  // in its own sorted run; the warnings come in the order of the fold.
  void WarnDuplicateSingles() const {
    for (size_t r = 0; r < runs_.size(); ++r) {
      if (runs_[r].source != Source::SINGLE) continue;
      const size_t last = r + 1 < runs_.size() ? runs_[r + 1].start : rows_.size();
      for (size_t i = runs_[r].start + 1; i < last; ++i) {
        if (rows_[i].hash != rows_[i - 1].hash || orders_[i] != orders_[i - 1]) continue;
        Logging::Print(Logging::WARNING, "Duplicate timestamp {} found for {}", orders_[i],
                       directory_print_);
      }
    }
  }

  // Merges the sorted rows [first, mid) and [mid, last), the first's before
  // the second's at equal keys. The shorter side is set aside and the merge
  // fills from the end it frees, so only that side is held twice.
  void MergeRuns(size_t first, size_t mid, size_t last) {
    if (first == mid || mid == last || !RowLess(mid, mid - 1)) return;
    const bool left_shorter = mid - first <= last - mid;
    const size_t from = left_shorter ? first : mid;
    const size_t to = left_shorter ? mid : last;
    FoldedRecords held_rows(rows_.begin() + ptrdiff_t(from), rows_.begin() + ptrdiff_t(to));
    std::vector<int64_t> held_orders(orders_.begin() + ptrdiff_t(from),
                                     orders_.begin() + ptrdiff_t(to));
    const auto held_less = [&](size_t h, size_t row) {
      return ComesBefore(held_rows[h].hash, held_orders[h], rows_[row].hash, orders_[row]);
    };
    const auto row_less = [&](size_t row, size_t h) {
      return ComesBefore(rows_[row].hash, orders_[row], held_rows[h].hash, held_orders[h]);
    };
    const auto put = [&](size_t out, const FoldedRecord& row, int64_t order) {
      rows_[out] = row;
      orders_[out] = order;
    };
    const size_t held = to - from;
    if (left_shorter) {
      size_t h = 0, right = mid, out = first;
      while (h < held && right < last) {
        if (row_less(right, h)) {
          put(out++, rows_[right], orders_[right]);
          ++right;
        } else {
          put(out++, held_rows[h], held_orders[h]);
          ++h;
        }
      }
      for (; h < held; ++h) put(out++, held_rows[h], held_orders[h]);
    } else {
      size_t h = held, left = mid, out = last;
      while (h > 0 && left > first) {
        if (held_less(h - 1, left - 1)) {
          --left;
          put(--out, rows_[left], orders_[left]);
        } else {
          --h;
          put(--out, held_rows[h], held_orders[h]);
        }
      }
      for (; h > 0; --h) put(--out, held_rows[h - 1], held_orders[h - 1]);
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

  void Add(const Hash128& hash, int64_t order, const Attributes& attr, const CloudUri* first_uri) {
    const FoldedRecord record{.hash = hash,
                              .timestamp_nsec = attr.timestamp_nsec,
                              .first_uri = first_uri,
                              .mtime = attr.attribs.st_mtim,
                              .ctime = attr.attribs.st_ctim,
                              .mode = attr.attribs.st_mode,
                              .uid = attr.attribs.st_uid,
                              .gid = attr.attribs.st_gid,
                              .acl = HashBytes(attr.acl_hash),
                              .default_acl = HashBytes(attr.default_acl_hash),
                              .location_id = attr.location_id,
                              .mask = attr.mask};
    rows_.push_back(record);
    orders_.push_back(order);
  }

  void AddTableRow(const ConsolidatedAttributes& table, size_t i, int64_t source_sec,
                   const std::vector<CloudUri>& sources, ParseTraceEntry::SourceType trace_type) {
    Attributes attr = table.GetAttributeFields(i);
    Add(table.hashes[i], OrderingTime(attr, source_sec), attr, nullptr);
    if (trace_map_ != nullptr && !sources.empty()) {
      attr.record_hash = table.hashes[i].to_string();
      (*trace_map_)[table.hashes[i]].entries.emplace_back(sources, trace_type, attr);
    }
  }

  // The record hash a single-attribute directory name carries; zero where
  // the decoder wrote nothing.
  Hash128 RecordHashOf(const SingleAttributeParts::Payload& single) const {
    if (!single.record_hash_decoded) {
      Logging::Print(Logging::DEBUG, "Error reading hash of single attr in ParseRecords [{}]",
                     directory_print_);
    }
    return single.record_hash;
  }

  void AddTraceError(const CloudUri& uri, const char* message) {
    if (trace_errors_ != nullptr) trace_errors_->emplace_back(uri.str(), message);
  }

  const std::string& directory_print_;
  ParseTraceMap* trace_map_;
  TraceErrors* trace_errors_;
  struct Run {
    size_t start;  // the first row of the source
    Source source;
  };

  // One record that a source gives for an object, reduced to what the fold
  // takes, and beside it the time that orders it: a million of these must
  // stay small.
  FoldedRecords rows_;
  std::vector<int64_t> orders_;
  std::vector<Run> runs_;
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

  // A trace names every part of a partial; otherwise only its bytes are read.
  std::map<std::string, PayloadInfo> partials =
      trace_map != nullptr ? JoinPartialPayloads(gathered.partials, removal, trace_errors)
                           : JoinPartialPayloadBytes(gathered.partials);
  gathered.partials = ConsolidatedPartGatherer();

  // Read ahead of the rows it adds last, so that room is made for all rows
  // at once; its trace errors still follow those of the other sources.
  TraceErrors directory_errors;
  const std::shared_ptr<ConsolidatedAttributes> directory =
      ParseConsolidatedRecords(gathered.consolidation_records, directory_print,
                               DEFAULT_CONSOLIDATION_PERIOD_SEC, DEFAULT_CONSOLIDATION_GRACE_SEC,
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
