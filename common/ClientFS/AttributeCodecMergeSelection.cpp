/*
 * Plans one directory's merge: a Planner first gathers the listed object hashes and every state of
 * a listed object from single-attribute payloads and partial consolidations, sorted by ReadOrder,
 * then decides a fate for each sidefile unit and which states the new consolidation takes over.
 * Decide depends on the order and grouping that Gather leaves in the states. FolderPlan then turns
 * the fates into the two deletion sets and finds unreferenced ACL payloads, and
 * GetEntriesToDeleteOrMerge hands it all to the caller's containers using the current time.
 */
#include "ClientFS/AttributeCodecMergeSelection.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecHashRecovery.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecTable.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace merge {
namespace {

// The form in which the stores write ACL payloads: the length, then exactly
// that much text.
bool IsAclPayload(const AclPayloadInfo& acl) {
  // A missing length fails; otherwise the stated length must equal the payload size less the
  // length prefix.
  const std::optional<uint32_t> length = acl.TextLength();
  return length && *length == acl.payload.size() - AclPayloadInfo::LENGTH_BYTES;
}

// Truncates to whole seconds, e.g. an order of 12500000000 gives 12.
int64_t KeySeconds(const State& state) {
  return state.order / NANOS_PER_SEC;
}

// The read order of a table row of the new consolidation.
int64_t NewRowOrder(const Attributes& row, uint64_t consolidation_bound_sec) {
  // The bound is rounded down to a multiple of the table's granularity before ordering, so the row
  // is checked at the time the stored table will give it.
  const uint64_t unit = ConsolidatedAttributes::TIMESTAMP_GRANULARITY_SEC;
  return OrderingTime(row, int64_t(consolidation_bound_sec / unit * unit));
}

template <typename Files>
std::vector<CloudUri> UrisOf(const Files& records) {
  std::vector<CloudUri> uris;
  uris.reserve(records.size());
  for (const CloudList::TransportRecord* record : records) uris.push_back(record->Uri());
  return uris;
}

// Fills a FolderPlan it does not own and holds references to the folders and held list; Gather
// must run before Decide.
class Planner {
 public:
  Planner(FolderPlan& plan, uint64_t bound_sec, time_t now_sec, const SidefileFolders& folders,
          const std::vector<Hash128>& held)
      : plan_(plan), bound_sec_(bound_sec), now_sec_(now_sec), folders_(folders), held_(held) {}

  void Gather(const IParseUri& uri_parser, const CloudList::TransportRecordList& records,
              const CloudList::TransportRecordList& stat_records) {
    for (const CloudList::TransportRecordPtr& record : records) {
      // Deduplicated and sorted so that IsListed can use a binary search.
      plan_.listed.push_back(RecordHash(uri_parser, record->Uri()));
    }
    std::sort(plan_.listed.begin(), plan_.listed.end());
    plan_.listed.erase(std::unique(plan_.listed.begin(), plan_.listed.end()), plan_.listed.end());

    GatheredSidefiles gathered;
    GatherSidefileParts(stat_records, gathered, true, folders_.DeletesUnparsed(), nullptr,
                        folders_);
    CollectMergedFiles(gathered, plan_.merged_files);
    // The read path inserts single attributes before partial consolidations;
    // at equal times the first inserted counts.
    gathered.singles.ForEachPayload(
        folders_.DeletesUnparsed(), nullptr,
        [this](const SingleAttributeParts::Payload& single) { AddSingle(single); });
    // Partials come after the singles, so they get higher seq values and lose against a single at
    // the same order time.
    for (auto& [key, partial] : gathered.partials.Assemble()) AddPartial(partial.info);
    for (auto& [hash, acl] : gathered.acls) {
      acl.JoinAndValidatePayloadParts();
      plan_.acls.emplace(hash, std::move(acl));
    }
    // Groups each object's states together, in order time and then insertion order, as
    // ForEachObject and SlotEnd expect.
    std::sort(plan_.states.begin(), plan_.states.end(), ReadOrder);
  }

  void Decide() {
    // Revoking a partial consolidation keeps its rows, which can end the
    // mergeable prefix of other objects: repeat until nothing changes.
    for (bool changed = true; changed;) {
      changed = false;
      ForEachObject([&](size_t first, size_t last) {
        // A partial consolidation goes as a whole file, so a row of it that stays for one object
        // keeps it all and makes its rows unmergeable for every other object.
        for (size_t i = MergePrefixEnd(first, last); i < last; ++i) {
          const State& state = plan_.states[i];
          if (state.source == Source::PARTIAL && plan_.partials[state.unit].mergeable) {
            plan_.partials[state.unit].mergeable = false;
            changed = true;
          }
        }
      });
    }
    for (PartialUnit& partial : plan_.partials) {
      partial.fate = partial.mergeable ? Fate::DELETE_ON_SUCCESS : Fate::KEEP;
    }
    ForEachObject([&](size_t first, size_t last) {
      const size_t prefix_end = MergePrefixEnd(first, last);
      // The prefix's singles go once the new consolidation exists; DeleteSuperseded runs after
      // this so that DELETE_NOW can override it.
      for (size_t i = first; i < prefix_end; ++i)
        SetSingleFate(plan_.states[i], Fate::DELETE_ON_SUCCESS);
      DeleteSuperseded(first, last);
      // Only the first state of each slot is read, so only it is appended; states that go at once
      // are left out.
      for (size_t slot = first; slot < prefix_end; slot = SlotEnd(slot, last)) {
        const State& state = plan_.states[slot];
        if (plan_.FateOf(state) != Fate::DELETE_NOW) plan_.to_merge.push_back(state.attr);
      }
    });
  }

 private:
  void AddSingle(const SingleAttributeParts::Payload& single) {
    // Unjoined or unparseable singles are skipped: their files are neither planned for deletion
    // nor merged.
    if (!single.joined) return;
    Attributes attr;
    if (!StatsFromPayload(single.payload, attr)) return;
    const CloudUri& first_uri = single.records.front()->Uri();
    const std::optional<Hash128> hash = SingleRecordHash(single.hash_dir, single.hash_alphabet);
    if (!hash) {
      Logging::Print(Logging::ERROR,
                     "Error reading hash of single attr in GetEntriesToDeleteOrMerge. First uri "
                     "was : {}",
                     first_uri);
      // Files whose name yields no hash go only when the folders delete unparsed sidefiles.
      if (folders_.DeletesUnparsed()) Unusable(UrisOf(single.records));
      return;
    }
    // A single of an object that is not listed goes whatever happens.
    if (!plan_.IsListed(*hash)) {
      Unusable(UrisOf(single.records));
      return;
    }
    attr.timestamp_nsec = single.timestamp_sec * NANOS_PER_SEC;
    attr.first_uri = first_uri;
    attr.record_hash = hash->to_string();
    // The unit is the single's index in plan_.singles, which FateOf and SetSingleFate use.
    const uint32_t unit = uint32_t(plan_.singles.size());
    plan_.singles.push_back(SingleUnit{UrisOf(single.records)});
    AddState(*hash, OrderingTime(attr, single.timestamp_sec), Source::SINGLE, unit,
             std::move(attr));
  }

  void AddPartial(PayloadInfo& info) {
    if (!info.JoinAndValidatePayloadParts()) return;
    const std::shared_ptr<ConsolidatedAttributes> table =
        DecodeConsolidatedPayload(info.payload, TMP_AGREGATE);
    if (table->consolidation_status != ConsolidatedAttributes::SUCCESS) {
      // When unparsed sidefiles are not deleted, an undecodable partial is simply left alone.
      if (!folders_.DeletesUnparsed()) return;
      Logging::Print(Logging::DEBUG,
                     "Error reading partially consolidated payload in GetEntriesToDeleteOrMerge. "
                     "Will remove corresponding records");
      for (const CloudUri& file : info.filenames) {
        Logging::Print(Logging::TRACE, "Deleting ill-formed {}", file);
      }
      Unusable(info.filenames);
      return;
    }
    // The shortest of the three arrays, so every row index is valid in each.
    const size_t rows = std::min(
        {table->masks.size(), table->hashes.size(), table->single_attr_timestamps_sec.size()});
    const auto listed_row = [&](size_t i) { return plan_.IsListed(table->hashes[i]); };
    bool any_listed = false;
    uint32_t most_recent_sec = 0;
    // The newest time is taken over all rows, listed or not, so one recent row of any object keeps
    // the whole partial.
    for (size_t i = 0; i < rows; ++i) {
      any_listed = any_listed || listed_row(i);
      most_recent_sec = std::max(most_recent_sec, uint32_t(table->single_attr_timestamps_sec[i]));
    }
    // A partial with no listed row goes whatever happens.
    if (!any_listed) {
      Unusable(info.filenames);
      return;
    }
    const uint32_t unit = uint32_t(plan_.partials.size());
    PartialUnit& partial = plan_.partials.emplace_back();
    partial.files = info.filenames;
    // Bound 100 with rows at 40 and 100: not mergeable, as the newest row must lie strictly before
    // the bound.
    partial.mergeable = most_recent_sec < bound_sec_;
    for (size_t i = 0; i < rows; ++i) {
      Attributes attr = table->GetAttribute(i);
      // ACL hashes are recorded for every row, listed or not, before unlisted rows are skipped.
      if (attr.mask & FILE_ACL_BIT) partial.acl_refs.push_back(attr.acl_hash);
      if (attr.mask & DEFAULT_ACL_BIT) partial.acl_refs.push_back(attr.default_acl_hash);
      if (!listed_row(i)) continue;
      const int64_t source_sec = table->single_attr_timestamps_sec[i];
      attr.timestamp_nsec = source_sec * NANOS_PER_SEC;
      AddState(table->hashes[i], OrderingTime(attr, source_sec), Source::PARTIAL, unit,
               std::move(attr));
    }
  }

  void AddState(const Hash128& hash, int64_t order, Source source, uint32_t unit, Attributes attr) {
    // Before sorting, seq is the state's position in the list, that is its insertion order.
    attr.record_hash = hash.to_string();
    plan_.states.push_back(
        State{hash, order, uint32_t(plan_.states.size()), source, unit, std::move(attr)});
  }

  void Unusable(const std::vector<CloudUri>& files) {
    plan_.unusable.insert(files.begin(), files.end());
  }

  template <typename Visit>
  void ForEachObject(Visit visit) const {
    // Calls visit with each half-open run of states that share one hash; correct only on the
    // sorted list.
    const std::vector<State>& states = plan_.states;
    for (size_t first = 0; first < states.size();) {
      size_t last = first + 1;
      while (last < states.size() && states[last].hash == states[first].hash) ++last;
      visit(first, last);
      first = last;
    }
  }

  // The states of one object at one time: the first counts, the others are
  // shadowed by it.
  size_t SlotEnd(size_t slot, size_t last) const {
    size_t end = slot + 1;
    while (end < last && plan_.states[end].order == plan_.states[slot].order) ++end;
    return end;
  }

  bool Mergeable(const State& state) const {
    // Held objects are never merged; held_ must be sorted for the binary search.
    if (std::binary_search(held_.begin(), held_.end(), state.hash)) return false;
    // A partial's row follows its partial's decision, not its own time.
    if (state.source == Source::PARTIAL) return plan_.partials[state.unit].mergeable;
    return KeySeconds(state) < int64_t(bound_sec_);
  }

  Attributes FoldRange(size_t first, size_t last) const {
    return FoldSorted(plan_.states.begin() + first, plan_.states.begin() + last,
                      [](const State& s) -> const State& { return s; });
  }

  // Where the states that stay begin. The merged states must come before all
  // of them in the read order, with the new row ordered before the first one
  // that stays, or the fold would not read as before.
  size_t MergePrefixEnd(size_t first, size_t last) const {
    // First takes the leading slots whose states are all mergeable, stopping at the first slot
    // with any state that is not.
    std::vector<size_t> slot_ends;
    for (size_t slot = first; slot < last; slot = SlotEnd(slot, last)) {
      const size_t end = SlotEnd(slot, last);
      const bool mergeable = std::all_of(plan_.states.begin() + slot, plan_.states.begin() + end,
                                         [this](const State& s) { return Mergeable(s); });
      if (!mergeable) break;
      slot_ends.push_back(end);
    }
    // Then drops trailing slots while the new row, ordered by the fold of the prefix, would not
    // sort strictly before the first state that stays; when the prefix reaches the last state
    // nothing stays and no check is made.
    while (!slot_ends.empty() && slot_ends.back() < last &&
           NewRowOrder(FoldRange(first, slot_ends.back()), bound_sec_) >=
               plan_.states[slot_ends.back()].order) {
      slot_ends.pop_back();
    }
    // Empty means nothing of this object is merged.
    return slot_ends.empty() ? first : slot_ends.back();
  }

  void SetSingleFate(const State& state, Fate fate) {
    // Only singles take a fate here; partials get theirs in Decide.
    if (state.source == Source::SINGLE) plan_.singles[state.unit].fate = fate;
  }

  bool OldEnough(const State& state) const {
    // With now at 1000, a state at second 989 is old enough and one at 990 is not.
    return KeySeconds(state) + CLEAN_AGE_SEC < int64_t(now_sec_);
  }

  // A superseded single-attribute state goes at once when the newer states
  // carry every field it has, or a newer deletion wipes it; a deletion goes
  // only when nothing precedes it. States shadowed by an earlier one at the
  // same time are never read and go too.
  void DeleteSuperseded(size_t first, size_t last) {
    // Walks the slots from newest to oldest, gathering the mask of newer states and whether a
    // newer deletion exists.
    std::vector<size_t> slots;
    for (size_t slot = first; slot < last; slot = SlotEnd(slot, last)) slots.push_back(slot);
    uint8_t newer_mask = 0;
    bool newer_deletion = false;
    for (size_t k = slots.size(); k-- > 0;) {
      const size_t slot = slots[k];
      const size_t end = SlotEnd(slot, last);
      const State& state = plan_.states[slot];
      const bool singles_only =
          std::all_of(plan_.states.begin() + slot, plan_.states.begin() + end,
                      [](const State& s) { return s.source == Source::SINGLE; });
      const uint8_t mask = state.attr.mask;
      // The newest slot is never superseded; a deletion is only when it is the oldest slot. A
      // USER|GROUP state under newer USER and GROUP states is.
      const bool superseded = k + 1 < slots.size() &&
                              (mask == 0 ? k == 0 : newer_deletion || (newer_mask & mask) == mask);
      // All states in the slot must be singles, since a partial's row cannot be dropped on its
      // own.
      if (OldEnough(state) && singles_only && superseded) {
        for (size_t i = slot; i < end; ++i) SetSingleFate(plan_.states[i], Fate::DELETE_NOW);
      } else if (OldEnough(state)) {
        // Otherwise only the states shadowed behind the slot's first state go.
        for (size_t i = slot + 1; i < end; ++i) SetSingleFate(plan_.states[i], Fate::DELETE_NOW);
      }
      // A deletion adds no fields to the newer mask.
      if (mask == 0) {
        newer_deletion = true;
      } else {
        newer_mask |= mask;
      }
    }
  }

  FolderPlan& plan_;
  const uint64_t bound_sec_;
  const time_t now_sec_;
  const SidefileFolders& folders_;
  const std::vector<Hash128>& held_;
};

}  // namespace

bool FolderPlan::IsListed(const Hash128& hash) const {
  return std::binary_search(listed.begin(), listed.end(), hash);
}

Fate FolderPlan::FateOf(const State& state) const {
  switch (state.source) {
    case Source::SINGLE:
      return singles[state.unit].fate;
    case Source::PARTIAL:
      return partials[state.unit].fate;
    case Source::CONSOLIDATED:
      break;
  }
  // States from a directory consolidation count as going once the new one is stored.
  return Fate::DELETE_ON_SUCCESS;
}

void FolderPlan::CollectFiles(std::set<CloudUri>& to_delete,
                              std::set<CloudUri>& to_delete_on_success) const {
  // Unusable files go into the immediate set whatever the fates say.
  to_delete.insert(unusable.begin(), unusable.end());
  const auto collect = [&](const auto& units) {
    for (const auto& unit : units) {
      if (unit.fate == Fate::KEEP) continue;
      std::set<CloudUri>& into = unit.fate == Fate::DELETE_NOW ? to_delete : to_delete_on_success;
      into.insert(unit.files.begin(), unit.files.end());
    }
  };
  collect(singles);
  collect(partials);
}

AclFiles FolderPlan::UnusedAcls(const SidefileFolders& folders) const {
  std::set<std::string> in_use;
  for (const State& state : states) {
    // States that go at once keep no ACL alive; those going on success still do, as they survive
    // if the consolidation fails.
    if (FateOf(state) == Fate::DELETE_NOW) continue;
    if (state.attr.mask & FILE_ACL_BIT) in_use.insert(state.attr.acl_hash);
    if (state.attr.mask & DEFAULT_ACL_BIT) in_use.insert(state.attr.default_acl_hash);
  }
  // Every partial's references count, whatever its fate.
  for (const PartialUnit& partial : partials)
    in_use.insert(partial.acl_refs.begin(), partial.acl_refs.end());
  AclFiles unused;
  for (const auto& [hash, acl] : acls) {
    // Unjoined ACL payloads stay; when unparsed sidefiles are not deleted, only well-formed
    // payloads may go.
    if (acl.failed_to_join || in_use.contains(hash)) continue;
    if (!folders.DeletesUnparsed() && !IsAclPayload(acl)) continue;
    unused.emplace(hash, acl.filenames);
  }
  return unused;
}

FolderPlan PlanFolder(const IParseUri& uri_parser, const CloudList::TransportRecordList& records,
                      const CloudList::TransportRecordList& stat_records,
                      uint64_t consolidation_bound_sec, time_t now_sec,
                      const SidefileFolders& folders, const std::vector<Hash128>& held) {
  FolderPlan plan;
  Planner planner(plan, consolidation_bound_sec, now_sec, folders, held);
  planner.Gather(uri_parser, records, stat_records);
  planner.Decide();
  return plan;
}

}  // namespace merge

void GetEntriesToDeleteOrMerge(
    const IParseUri& uri_parser, const CloudList::TransportRecordList& records,
    const CloudList::TransportRecordList& stat_records, std::set<CloudUri>& to_delete,
    std::set<CloudUri>& to_delete_if_consolidation_happens, AclFiles& acl_to_delete,
    std::vector<CommonCacheMetadataMap_Attributes>& to_merge, std::set<CloudUri>& merged_files,
    uint64_t consolidation_bound_sec, const SidefileFolders& folders) {
  // The current time in seconds serves as now for CLEAN_AGE_SEC; no objects are held.
  merge::FolderPlan plan = merge::PlanFolder(uri_parser, records, stat_records,
                                             consolidation_bound_sec, Now().tv_sec, folders);
  plan.CollectFiles(to_delete, to_delete_if_consolidation_happens);
  // std::map::merge keeps the caller's entry when a hash is already in acl_to_delete.
  acl_to_delete.merge(plan.UnusedAcls(folders));
  to_merge.insert(to_merge.end(), std::make_move_iterator(plan.to_merge.begin()),
                  std::make_move_iterator(plan.to_merge.end()));
  merged_files.merge(plan.merged_files);
}

}  // namespace AttributeCodec
