/*
 * Merges per-object attribute sidefiles into a directory's consolidated attribute table.
 * ConsolidateFolderWithThreshold parses the current table and restores full hashes where needed,
 * either from the listing or from the hash file. It then plans the folder and drops the rows of
 * unlisted objects. Combine folds each object's candidates into its row, and the hashes are
 * truncated again. PlanKeepsReadings compares, for each object, the read path's fold with and
 * without the new table. It can withdraw immediate deletions in the shared plan before
 * CollectFiles reads the fates. The function returns the consolidation time when files are to be
 * created, and 0 otherwise.
 */
#include "ClientFS/AttributeCodecMerge.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecDirConsolidation.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecHashRecovery.h"
#include "ClientFS/AttributeCodecMergeSelection.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace {

using merge::Attributes;
using merge::Fate;
using merge::FolderPlan;
using merge::Source;
using merge::State;

// Table rows come after every sidefile state inserted at the same time.
constexpr uint32_t TABLE_ROW_SEQ = std::numeric_limits<uint32_t>::max();

// The time stamp a directory consolidation reads back with: it is stored in
// whole units.
int64_t StoredTableTime(int64_t timestamp_sec) {
  // Rounds down to a whole unit; for example, with a unit of 10, a time of 125 gives 120.
  const int64_t unit = ConsolidatedAttributes::TIMESTAMP_GRANULARITY_SEC;
  return timestamp_sec / unit * unit;
}

// The directory's entries: neither the directory itself nor its sidefile
// folder.
CloudList::TransportRecordList EntriesOf(const CloudList::TransportRecordList& passed_records,
                                         const CloudUri& directory,
                                         const SidefileFolders& folders) {
  CloudList::TransportRecordList records;
  records.reserve(passed_records.size());
  for (const CloudList::TransportRecordPtr& record : passed_records) {
    const CloudUri& uri = record->Uri();
    if (uri == directory) continue;
    const std::string_view reserved = folders.ReservedIn(uri.Rest());
    // Drops only the record of this directory's reserved folder itself, compared by its directory
    // URI.
    if (!reserved.empty() && uri == directory.Join(reserved).AsDir()) continue;
    records.push_back(record);
  }
  return records;
}

// Record hash -> listing time in seconds; a later record of a hash wins.
class ListedSeconds {
 public:
  // Collects (hash, listing second) pairs. The stable sort keeps listing order inside each hash,
  // so keeping the last pair of each run lets the later record win.
  ListedSeconds(const IParseUri& uri_parser, const CloudList::TransportRecordList& records) {
    entries_.reserve(records.size());
    for (const CloudList::TransportRecordPtr& record : records) {
      entries_.emplace_back(RecordHash(uri_parser, record->Uri()),
                            int64_t(record->GetTimestampMs().count() / 1000));
    }
    // For example, entries (X,5), (Y,7), (X,9) sort to (X,5), (X,9), (Y,7) and reduce to (X,9),
    // (Y,7).
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<Hash128, int64_t>> last;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (i + 1 == entries_.size() || entries_[i + 1].first != entries_[i].first) {
        last.push_back(entries_[i]);
      }
    }
    entries_ = std::move(last);
  }

  std::optional<int64_t> Find(const Hash128& hash) const {
    // Binary search works because entries_ is sorted by hash and holds one pair per hash.
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), hash,
                                     [](const auto& e, const Hash128& h) { return e.first < h; });
    if (it == entries_.end() || it->first != hash) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::pair<Hash128, int64_t>> entries_;
};

// The listing second of entry i when its object was listed after the table
// was made and its hash is truncated (so the read path no longer finds it);
// 0 otherwise.
int64_t NewerListingSec(const ConsolidatedAttributes& table, size_t i,
                        const ListedSeconds& listed) {
  // A row missing from either column is treated as not newer.
  if (i >= table.truncated_hashes.size() || i >= table.hashes.size()) return 0;
  // Rows whose hash is still whole are found by the read path, so they are never restored.
  if (table.truncated_hashes[i].size >= TruncatedHash128::FULL_SIZE) return 0;
  const std::optional<int64_t> seconds = listed.Find(table.hashes[i]);
  // Only a listing strictly after the table's time stamp counts.
  return seconds && *seconds > table.timestamp_sec ? *seconds : 0;
}

// The rows of listed objects as states, sorted by hash, ordered as the read
// path orders the rows of a table stamped `source_sec`.
std::vector<State> RowStates(const ConsolidatedAttributes& table, int64_t source_sec,
                             const FolderPlan& plan) {
  std::vector<State> rows;
  // Only rows present in both the mask and hash columns are read.
  const size_t n = std::min(table.masks.size(), table.hashes.size());
  for (size_t i = 0; i < n; ++i) {
    if (!plan.IsListed(table.hashes[i])) continue;
    Attributes attr = table.GetAttribute(i);
    const int64_t order = OrderingTime(attr, source_sec);
    // TABLE_ROW_SEQ puts a row after every sidefile state that has the same ordering time.
    rows.push_back(State{table.hashes[i], order, TABLE_ROW_SEQ, Source::CONSOLIDATED, uint32_t(i),
                         std::move(attr)});
  }
  std::stable_sort(rows.begin(), rows.end(), merge::ReadOrder);
  return rows;
}

bool TimeOrder(const State* a, const State* b) {
  // Ties in ordering time fall back to insertion sequence, so a table row folds after sidefiles of
  // the same time.
  return a->order != b->order ? a->order < b->order : a->seq < b->seq;
}

Attributes FoldPointers(std::vector<const State*>& states) {
  std::sort(states.begin(), states.end(), TimeOrder);
  return merge::FoldSorted(states.begin(), states.end(),
                           [](const State* s) -> const State& { return *s; });
}

// Walks the objects of three hash-sorted state lists together.
template <typename Visit>
void ForEachObject(const std::vector<State>& a, const std::vector<State>& b,
                   const std::vector<State>& c, Visit visit) {
  // Each list must be sorted by hash. Each round takes the smallest head hash and advances every
  // list past its run of that hash. Lists without the hash pass an empty run (first == at), so
  // every object is visited once.
  size_t i = 0, j = 0, k = 0;
  const auto run = [](const std::vector<State>& v, size_t& at, const Hash128& h) {
    const size_t first = at;
    while (at < v.size() && v[at].hash == h) ++at;
    return std::make_pair(first, at);
  };
  while (i < a.size() || j < b.size() || k < c.size()) {
    Hash128 h;
    bool set = false;
    for (const auto& [v, at] : {std::pair{&a, i}, std::pair{&b, j}, std::pair{&c, k}}) {
      if (at < v->size() && (!set || (*v)[at].hash < h)) {
        h = (*v)[at].hash;
        set = true;
      }
    }
    visit(h, run(a, i, h), run(b, j, h), run(c, k, h));
  }
}

// Checks the plan object by object against the read path's fold: without the
// new consolidation (only `to_delete` applied) and, when `new_rows` is given,
// with it. Immediate deletions that would change a reading are withdrawn;
// false when the merge itself would change one.
bool PlanKeepsReadings(FolderPlan& plan, const std::vector<State>& old_rows,
                       const std::vector<State>* new_rows) {
  static const std::vector<State> none;
  bool keeps = true;
  std::vector<const State*> before, without_merge, with_merge;
  ForEachObject(plan.states, old_rows, new_rows ? *new_rows : none,
                [&](const Hash128&, auto states, auto olds, auto news) {
                  // `before` is what is read now: every state plus the old rows. `without_merge`
                  // drops the states planned for immediate deletion.
                  before.clear();
                  without_merge.clear();
                  with_merge.clear();
                  for (size_t s = states.first; s < states.second; ++s) {
                    const State& state = plan.states[s];
                    before.push_back(&state);
                    if (plan.FateOf(state) != Fate::DELETE_NOW) without_merge.push_back(&state);
                  }
                  for (size_t s = olds.first; s < olds.second; ++s) {
                    before.push_back(&old_rows[s]);
                    without_merge.push_back(&old_rows[s]);
                  }
                  const Attributes reading = FoldPointers(before);
                  // If dropping the immediate deletions would change the reading, each single
                  // sidefile of this object planned for DELETE_NOW is kept instead. States from
                  // other sources are left unchanged.
                  if (!merge::ReadsAlike(reading, FoldPointers(without_merge))) {
                    for (size_t s = states.first; s < states.second; ++s) {
                      State& state = plan.states[s];
                      if (state.source == Source::SINGLE &&
                          plan.singles[state.unit].fate == Fate::DELETE_NOW) {
                        plan.singles[state.unit].fate = Fate::KEEP;
                      }
                    }
                  }
                  // Without new rows, the call only withdraws deletions and always reports true.
                  if (new_rows == nullptr) return;
                  for (size_t s = states.first; s < states.second; ++s) {
                    // After the merge, only states still marked KEEP remain beside the new rows.
                    if (plan.FateOf(plan.states[s]) == Fate::KEEP) {
                      with_merge.push_back(&plan.states[s]);
                    }
                  }
                  for (size_t s = news.first; s < news.second; ++s) {
                    with_merge.push_back(&(*new_rows)[s]);
                  }
                  // An object that would have nothing left to read, or would read differently,
                  // rejects the whole merge.
                  if (with_merge.empty() || !merge::ReadsAlike(reading, FoldPointers(with_merge))) {
                    keeps = false;
                  }
                });
  return keeps;
}

void DeleteAcls(const AclFiles& acls, std::set<CloudUri>& to_delete) {
  // Every file of every listed ACL is deleted.
  for (const auto& [hash, files] : acls) to_delete.insert(files.begin(), files.end());
}

// Entries listed after the new consolidation's time stamp keep whole hashes:
// the read path matches truncated ones only against entries listed before it.
void KeepWholeHashesOfNewerEntries(ConsolidatedAttributes& table, const ListedSeconds& listed,
                                   int64_t stored_time) {
  for (size_t i = 0; i < table.truncated_hashes.size() && i < table.hashes.size(); ++i) {
    // This is compared with the stored (rounded-down) time, because the read path compares against
    // that time.
    const std::optional<int64_t> seconds = listed.Find(table.hashes[i]);
    if (seconds && *seconds > stored_time)
      table.truncated_hashes[i] = TruncatedHash128(table.hashes[i]);
  }
}

bool SameTruncations(const std::vector<TruncatedHash128>& a,
                     const std::vector<TruncatedHash128>& b) {
  // True only for equal lengths and equal elements.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const TruncatedHash128& x, const TruncatedHash128& y) { return x == y; });
}

}  // namespace

bool DeleteObsoleteFromConsolidated(const IParseUri& uri_parser,
                                    const CloudList::TransportRecordList& records,
                                    std::shared_ptr<ConsolidatedAttributes>& existing_attributes,
                                    const CloudUri& directory, const SidefileFolders& folders) {
  std::vector<Hash128> record_hashes;
  for (const CloudList::TransportRecordPtr& record : records) {
    // Entries of the reserved folder and the directory itself never name rows.
    if (folders.InReserved(record->Uri()) || record->Uri() == directory) continue;
    record_hashes.push_back(RecordHash(uri_parser, record->Uri()));
  }
  std::sort(record_hashes.begin(), record_hashes.end());
  const ConsolidatedAttributes& table = *existing_attributes;
  std::map<Hash128, size_t> kept;  // a later duplicate overwrites
  for (size_t i = 0; i < table.hashes.size(); ++i) {
    if (std::binary_search(record_hashes.begin(), record_hashes.end(), table.hashes[i])) {
      // For example, hashes [A,B,A] with A and B listed give {A:2, B:1}. The size is 2, not 3, so
      // the table is rebuilt even though every row is listed, and the duplicate row 0 is dropped.
      kept[table.hashes[i]] = i;
    }
  }
  // The table is unchanged only when every row is listed and no hash repeats.
  if (kept.size() == table.hashes.size()) return false;
  auto rebuilt = std::make_shared<ConsolidatedAttributes>();
  rebuilt->consolidation_type = DIRECTORY;
  // Rebuilt rows follow hash order, not their old positions.
  for (const auto& [hash, i] : kept) *rebuilt += table[i];
  // Only the time stamp and the hash file URI are carried over from the old table.
  rebuilt->timestamp_sec = table.timestamp_sec;
  rebuilt->hash_file_uri = table.hash_file_uri;
  existing_attributes = std::move(rebuilt);
  return true;
}

namespace {

// With `force`, a lone new object is consolidated too.
bool Combine(std::shared_ptr<ConsolidatedAttributes>& existing_attributes,
             std::vector<CommonCacheMetadataMap_Attributes>& to_merge,
             std::set<CloudUri>& to_delete, bool force) {
  // With no candidates the table is left untouched.
  if (to_merge.empty()) return false;
  ConsolidatedAttributes& table = *existing_attributes;
  std::vector<std::pair<Hash128, size_t>> rows;  // the last entry of a hash counts
  // The stable sort keeps the table's order within a hash. The later upper_bound/prev lookup
  // therefore lands on the last row of that hash.
  for (size_t i = 0; i < table.hashes.size(); ++i) rows.emplace_back(table.hashes[i], i);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  // Candidates of one object together, each object's in the given order.
  std::vector<size_t> order(to_merge.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::vector<Hash128> hashes;
  hashes.reserve(to_merge.size());
  for (const Attributes& candidate : to_merge) hashes.emplace_back(candidate.record_hash);
  // Sorting stably groups each object's candidates while keeping their given order, and that order
  // becomes each state's sequence number.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return hashes[a] < hashes[b]; });

  std::vector<std::pair<size_t, Attributes>> changed_rows;
  std::vector<Attributes> new_entries;
  std::vector<State> states;
  std::vector<const State*> pointers;
  size_t objects = 0;
  for (size_t first = 0; first < order.size();) {
    const Hash128 hash = hashes[order[first]];
    size_t last = first;
    states.clear();
    for (; last < order.size() && hashes[order[last]] == hash; ++last) {
      const Attributes& candidate = to_merge[order[last]];
      // The position within the group breaks ties between candidates with equal ordering time.
      states.push_back(State{hash, OrderingTime(candidate, merge::SourceSeconds(candidate)),
                             uint32_t(last - first), Source::SINGLE, 0, candidate});
    }
    ++objects;
    const auto row = std::upper_bound(rows.begin(), rows.end(), hash,
                                      [](const Hash128& h, const auto& e) { return h < e.first; });
    const bool matched = row != rows.begin() && std::prev(row)->first == hash;
    if (matched) {
      const size_t i = std::prev(row)->second;
      Attributes entry = table.GetAttribute(i);
      // The table row is ordered by its own time stamp, and TABLE_ROW_SEQ places it after
      // candidates of equal time.
      const int64_t order_time = OrderingTime(entry, table.timestamp_sec);
      states.push_back(
          State{hash, order_time, TABLE_ROW_SEQ, Source::CONSOLIDATED, uint32_t(i), entry});
    }
    pointers.clear();
    for (const State& state : states) pointers.push_back(&state);
    Attributes folded = FoldPointers(pointers);
    folded.record_hash = hash.to_string();
    if (matched) {
      changed_rows.emplace_back(std::prev(row)->second, std::move(folded));
      for (size_t k = first; k < last; ++k) {
        // The sidefiles folded into an existing row go into `to_delete`. The caller passes its
        // on-success set here.
        if (const auto& uri = to_merge[order[k]].first_uri) to_delete.insert(*uri);
      }
    } else {
      new_entries.push_back(std::move(folded));
    }
    first = last;
  }
  const bool changes_consolidated = !changed_rows.empty();
  // For example, an empty table with one new object gives 0 + 1 < 2, so there is nothing to do
  // unless forced. Two new objects, or one plus an existing row, are consolidated.
  const bool enough_to_consolidate = table.hashes.size() + objects >= 2;
  if (!changes_consolidated && !enough_to_consolidate && !force) return false;
  for (auto& [i, entry] : changed_rows) {
    if (i >= table.masks.size()) continue;  // a row the table does not hold
    table.masks[i] = 0;                     // the folded entry replaces the old one whole
    table.ApplyAttributes(i, entry);
  }
  // On return, `to_merge` holds only the objects that gained new rows.
  to_merge = std::move(new_entries);
  // New objects are appended as one consolidation after the changed rows are rewritten.
  table += *ConsolidationFromAttributes(to_merge);
  return true;
}

std::set<std::string> AclsNamedBy(const ConsolidatedAttributes& table) {
  std::set<std::string> named;
  // Both the ACL and the default-ACL columns name ACL files.
  for (const auto* column : {&table.acl_hashes, &table.default_acl_hashes}) {
    for (const Hash32& hash : *column) named.insert(hash.to_string());
  }
  return named;
}

}  // namespace

bool CombineWithConsolidated(std::shared_ptr<ConsolidatedAttributes>& existing_attributes,
                             std::vector<CommonCacheMetadataMap_Attributes>& to_merge,
                             std::set<CloudUri>& to_delete) {
  return Combine(existing_attributes, to_merge, to_delete, false);
}

void ConsolidatedAttributes::RemoveUnusedACL(
    std::map<std::string, std::vector<CloudUri>> acl_to_delete,
    std::set<CloudUri>& to_delete) const {
  // The map is taken by value, so erasing the named ACLs leaves the caller's map intact.
  for (const std::string& named : AclsNamedBy(*this)) acl_to_delete.erase(named);
  DeleteAcls(acl_to_delete, to_delete);
}

uint64_t ConsolidateFolderWithThreshold(
    const CloudUri& path, uint64_t consolidation_period_sec, uint64_t consolidation_grace_sec,
    const IParseUri& uri_parser, const CloudList::TransportRecordList& passed_records,
    const CloudList::TransportRecordList& attr_records, std::set<CloudUri>& to_delete,
    std::set<CloudUri>& to_delete_if_successful, std::vector<std::string>& to_create,
    RecoverHashes recover_n_hashes_from_uri, std::string& hashes_to_write,
    int64_t consolidation_time, uint64_t split_at, uint64_t max_path,
    const SidefileFolders& folders, const MergeRestraint& restraint) {
  // A consolidation stamped before the first stored unit would never be read.
  const int64_t stored_time = StoredTableTime(consolidation_time);
  // Nothing is planned and no output is touched.
  if (stored_time <= 0) return 0;
  const CloudUri directory = path.AsDir();
  const CloudUri folder_uri = directory.Join(folders.name).AsDir();
  const CloudList::TransportRecordList records = EntriesOf(passed_records, directory, folders);
  std::shared_ptr<ConsolidatedAttributes> table =
      ParseConsolidatedRecords(attr_records, std::string(path.Rest()), consolidation_period_sec,
                               consolidation_grace_sec, nullptr, folders);
  const ListedSeconds listed(uri_parser, records);

  bool should_downstream_hashes = false;
  std::vector<int64_t> newer_listing_sec;
  const bool anomaly = table->consolidation_status ==
                       ConsolidatedAttributes::TIMESTAMP_ANOMALY_NEED_TO_DOWNSTREAM_HASHES;
  // In the timestamp-anomaly status, hashes are not recovered from the listing and come only from
  // the hash file.
  if (!anomaly) {
    table->RecoverCompleteHashes(uri_parser, records, false, folders);
    for (size_t i = 0; i < table->hashes.size(); ++i) {
      newer_listing_sec.push_back(NewerListingSec(*table, i, listed));
      // A truncated hash whose object was listed after the table is cleared, and the full hashes
      // must then be read from the hash file.
      if (newer_listing_sec.back() != 0) {
        table->hashes[i] = Hash128();
        should_downstream_hashes = true;
      }
    }
  }

  merge::FolderPlan plan =
      merge::PlanFolder(uri_parser, records, attr_records, uint64_t(consolidation_time),
                        Now().tv_sec, folders, restraint.held);
  // Without a new consolidation the current one stays, with the ACLs it names.
  const std::set<std::string> acls_named_before = AclsNamedBy(*table);
  std::set<CloudUri> on_success;
  const auto unused_acls = [&] {
    AclFiles unused = plan.UnusedAcls(folders);
    for (const std::string& named : acls_named_before) unused.erase(named);
    return unused;
  };
  // The no-merge path runs PlanKeepsReadings only to withdraw harmful immediate deletions and
  // collects the plan's files. It returns 0 for "nothing created". Its on-success files are not
  // added to `to_delete_if_successful`.
  const auto without_merge = [&](const std::vector<State>& old_rows, bool delete_acls) {
    PlanKeepsReadings(plan, old_rows, nullptr);
    plan.CollectFiles(to_delete, on_success);
    if (delete_acls) DeleteAcls(unused_acls(), to_delete);
    return uint64_t(0);
  };

  // The read is attempted only when the table names a hash file. Without a reader, the read-back
  // stays empty and counts as a short read.
  if ((anomaly || should_downstream_hashes) && table->hash_file_uri) {
    const size_t expected = table->truncated_hashes.size();
    std::vector<Hash128> read_back;
    if (recover_n_hashes_from_uri) {
      read_back = recover_n_hashes_from_uri(*table->hash_file_uri, expected);
    }
    // A short read falls back to the listing's hashes. It also empties the caller's
    // `to_delete_if_successful` and makes no consolidation.
    if (read_back.size() != expected) {
      Logging::Print(Logging::WARNING,
                     "Read {} of the {} hashes of the consolidation in directory {}",
                     read_back.size(), expected, path);
      table->RecoverCompleteHashes(uri_parser, records, false, folders);
      to_delete_if_successful.clear();
      return without_merge(RowStates(*table, table->timestamp_sec, plan), true);
    }
    table->hashes = std::move(read_back);
    newer_listing_sec.clear();
    for (size_t i = 0; i < table->hashes.size(); ++i) {
      newer_listing_sec.push_back(NewerListingSec(*table, i, listed));
    }
  }
  // Restamp when an entry's newer listing is at or before the new consolidation time, because a
  // table stamped with that time covers it.
  const bool restamp = std::any_of(newer_listing_sec.begin(), newer_listing_sec.end(),
                                   [&](int64_t s) { return s > 0 && s <= consolidation_time; });
  // Old rows are ordered by the table's own time stamp, as they read today.
  const std::vector<State> old_rows = RowStates(*table, table->timestamp_sec, plan);
  // The restraint can forbid consolidation while still allowing sidefile cleanup.
  if (!restraint.consolidate) return without_merge(old_rows, true);

  const bool obsolete_to_remove =
      DeleteObsoleteFromConsolidated(uri_parser, records, table, path, folders);
  std::vector<Attributes> to_merge = plan.to_merge;
  // When the consolidation is rewritten anyway, a lone new object goes into
  // it too: its sidefiles are planned to go once it exists.
  const bool information_to_merge =
      Combine(table, to_merge, on_success, obsolete_to_remove || restamp);
  // Copied after Combine, so the comparison below reflects only truncation changes.
  const std::vector<TruncatedHash128> previous_truncations = table->truncated_hashes;
  if (table->TruncateHashes(uri_parser, records) == ConsolidatedAttributes::TRUNCATE_FAILED) {
    Logging::Print(Logging::WARNING, "Failed to truncate hashes in directory {}", path);
    // If truncation fails, unused ACLs are not deleted.
    return without_merge(old_rows, false);
  }
  KeepWholeHashesOfNewerEntries(*table, listed, stored_time);
  const bool hashes_changed = !SameTruncations(previous_truncations, table->truncated_hashes);
  // Nothing would change, so no new table is written.
  if (!obsolete_to_remove && !information_to_merge && !restamp && !hashes_changed) {
    return without_merge(old_rows, true);
  }
  // The table keeps the exact consolidation time, while the new rows are ordered by the stored
  // time that the read path will see.
  table->timestamp_sec = consolidation_time;
  table->consolidation_type = DIRECTORY;
  const std::vector<State> new_rows = RowStates(*table, stored_time, plan);
  if (!PlanKeepsReadings(plan, old_rows, &new_rows)) {
    Logging::Print(Logging::WARNING,
                   "Consolidating {} would change what its entries read: no consolidation made",
                   path);
    return without_merge(old_rows, true);
  }
  std::vector<std::string> names;
  // A table with no hashes creates no files but still collects the plan's deletions.
  if (!table->hashes.empty() &&
      !AppendConsolidationFiles(folder_uri.str() + "M/", table, names, split_at, max_path,
                                folders.WriteAlphabet())) {
    return without_merge(old_rows, true);
  }
  to_create.insert(to_create.end(), names.begin(), names.end());
  plan.CollectFiles(to_delete, on_success);
  // Unused ACLs are limited to those that neither the old nor the new table names.
  table->RemoveUnusedACL(unused_acls(), to_delete);
  hashes_to_write.clear();
  // All full hashes are concatenated in row order for the hash file.
  for (const Hash128& hash : table->hashes) hashes_to_write += hash.to_string();
  on_success.insert(plan.merged_files.begin(), plan.merged_files.end());
  // A consolidation that comes out as before has the names of the one it
  // replaces: those must stay.
  for (const std::string& name : names) {
    if (const std::optional<CloudUri> created = CloudUri::Parse(name)) {
      on_success.erase(*created);
      to_delete.erase(*created);
    }
  }
  to_delete_if_successful.insert(on_success.begin(), on_success.end());
  // Returns the unrounded consolidation time.
  return uint64_t(consolidation_time);
}

}  // namespace AttributeCodec
