/*
 * Turns the link sidefile records of one directory listing into transport records for symlinks and
 * hard links. ParseSymLinkRecords drives a LinkGathering in a fixed order. Gather files each
 * zero-size record in a link sub-folder as a link part, a back-link part or a whole state;
 * TakeOver may add the caller's earlier records; Resolve rebuilds long names and joins split
 * payloads; Emit writes each link's newest state. These steps share the gathering's maps. Each
 * link keeps its states in a map keyed by stamp: 0 is a stub, and wrapped negative indexes hold
 * long-name pieces.
 */
#include "ClientFS/AttributeCodecLinkRecords.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecLinkParsing.h"
#include "ClientFS/AttributeCodecLinks.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace {

// One state of a link.
struct KVR_SimplePayload {
  SymlinkType linkType = unknown;
  uint64_t iNode = 0;
  std::string target;
  // Filled only for states joined from split parts.
  CommonCacheMetadataMap_Attributes attributes;
};

// A split payload (or back link) whose parts are being gathered.
struct KVR_CompoundPayload {
  struct SupportBackLink {
    Time40_8sec timeStamp = 0;
    std::string part;
  };

  // Date stamp of the first part chosen so far; it stays 0 until a first part is taken.
  Time40_8sec timeStamp = 0;
  int version = 0;
  std::map<int16_t, std::string> parts;
  std::vector<const CloudUri*> partUris;  // of the records that gave `parts`
  SupportBackLink singleDeletePart;

  void SetFirst(Time40_8sec firstTimeStamp, int firstVersion) {
    timeStamp = firstTimeStamp;
    version = firstVersion;
  }
  void SwapInPart(int16_t index, std::string text, const CloudUri& uri) {
    parts[index] = std::move(text);
    // parts overwrites a repeated key while partUris appends, so a replaced part's URI stays
    // listed. Only the address of uri is kept, so the object it refers to must outlive the
    // gathering.
    partUris.push_back(&uri);
  }
  void ClearParts() {
    parts.clear();
    partUris.clear();
  }
};

using LinkStates = std::map<uint64_t, KVR_SimplePayload>;
using CompoundKey = std::pair<std::string, Alphabet>;
using CompoundEntries = std::map<CompoundKey, KVR_CompoundPayload>;

KVR_SimplePayload StubState() {
  return {};
}

// A deleted back link is one part whose chunk is the two characters of its
// one payload byte. With a small split_at the writer's '/' can fall inside
// those two characters, so only the encoded characters are counted.
bool IsBacklinkDeletion(int16_t key, std::string_view chunk) {
  constexpr size_t kDeletionChars = 2;
  // Example: "A/B" counts 2 encoded characters and is a deletion; a key other than -1 never is.
  return key == -1 && chunk.size() - std::count(chunk.begin(), chunk.end(), '/') <= kDeletionChars;
}

// What a part reader gives for one numbered part of a split link or back link.
struct PartName {
  std::string text, nameHash, secondHash;
  int16_t key = 0;
  uint64_t dateStamp = 0;
  uint8_t version = 0;
};
using PartReader = bool (*)(const CloudUri&, std::string&, std::string&, std::string&, int16_t&,
                            uint64_t&, uint8_t&, const SidefileFolders&);

std::optional<PartName> ReadPartName(PartReader reader, const CloudUri& uri,
                                     const SidefileFolders& folders) {
  PartName part;
  if (!reader(uri, part.text, part.nameHash, part.secondHash, part.key, part.dateStamp,
              part.version, folders)) {
    return std::nullopt;
  }
  return part;
}

// Whether `uri` lies in the link sub-folder of `link_folders`, the folders
// LinkRecordFolders gave for it.
bool InLinkSubfolderOf(const CloudUri& uri, const SidefileFolders& link_folders) {
  return NameInFolder(uri, link_folders.name, "S/").has_value();
}

class LinkGathering {
 public:
  LinkGathering(std::string directory_print, const SidefileFolders& folders,
                std::set<CloudUri>* undecodable)
      : directory_print_(std::move(directory_print)), folders_(folders), undecodable_(undecodable) {}

  void Gather(const CloudList::TransportRecordList& records) {
    for (const CloudList::TransportRecordPtr& record : records) {
      // Each record's folders are worked out on their own, since a reserved folder in its path
      // replaces the default name.
      const SidefileFolders folders = LinkRecordFolders(record->Uri(), folders_);
      // Every link name lies in the folder's link sub-folder; the name is
      // tested first, as it is at hand in the URI.
      if (!InLinkSubfolderOf(record->Uri(), folders) || record->object_size_ != 0) continue;
      // The three readers accept different version characters, so at most one of them takes a
      // record; a record none takes is ignored.
      if (!GatherLinkPart(record->Uri(), folders) && !GatherBacklinkPart(record->Uri(), folders)) {
        GatherWhole(record->Uri(), folders);
      }
    }
  }

  // The caller's earlier records take part in the choice of states.
  void TakeOver(const CloudList::TransportRecordList& found_symlinks) {
    for (const CloudList::TransportRecordPtr& record : found_symlinks) {
      const auto* link = dynamic_cast<const CloudList::TransportRecordSymlink*>(record.get());
      if (link == nullptr) continue;
      const uint64_t ms = link->GetTimestampMs().count();
      // Stamps keep whole seconds shifted left by 8 bits. For example, 5000 ms becomes 5 << 8 =
      // 1280, and StampTime turns that back into 5000 ms.
      KVR_SimplePayload& state = simpleSymlinks_[link->Uri()][(ms / 1000) << 8];
      state = {TypeOfRecord(*link), link->GetInode(), link->target(), {}};
    }
  }

  bool timedWholeSeen() const { return timedWholeSeen_; }
  bool HasCompound() const { return !compoundSymlinks_.empty(); }

  void Resolve() {
    // With no split payloads, or no names to attach them to, nothing is resolved, and long-name
    // pieces are then never joined into names.
    if (compoundSymlinks_.empty() || (simpleSymlinks_.empty() && extHeads_.empty())) return;
    for (const auto& [link, states] : simpleSymlinks_) {
      // Every known name is indexed by its hash; of two names with equal hashes, only the later
      // one in map order remains.
      hashToName_.insert_or_assign(GenerateSymlinkHashFromName(link), link);
    }
    RebuildLongNames();
    JoinCompounds();
  }

  bool Emit(Selective selective, CloudList::TransportRecordList& out) const;

 private:
  static SymlinkType TypeOfRecord(const CloudList::TransportRecordSymlink& link) {
    switch (link.GetType()) {
      case 'H':
        return hardlink_to_file;
      case 'h':
        return hardlink_to_symlink;
      case 'f':
        return hardoriginal_file;
      case 's':
        return hardoriginal_symlink;
      default:
        // Records dated under one second read as unknown; this covers the incomplete markers Emit
        // writes with TimestampMs(0).
        if (link.GetTimestampMs().count() < 1000) return unknown;
        return link.target().empty() ? is_deleted : simple_symlink;
    }
  }

  bool GatherLinkPart(const CloudUri& uri, const SidefileFolders& folders) {
    std::optional<PartName> part = ReadPartName(ParseSymlinkPart, uri, folders);
    if (!part) return false;
    // The alphabet is part of the key, so one payload written in Base32 and again in Base91 is
    // gathered as two entries.
    KVR_CompoundPayload& c =
        compoundSymlinks_[part->nameHash][{part->secondHash, AlphabetOf(part->version)}];
    if (part->key < 0) {
      // Equal payloads written at different times share their parts; the
      // newest first part, not the last one listed, dates the state.
      if (part->dateStamp < c.timeStamp) return true;
      c.SetFirst(part->dateStamp, part->version);
    }
    // Later parts are always stored, replacing any part with the same key.
    c.SwapInPart(part->key, std::move(part->text), uri);
    return true;
  }

  bool GatherBacklinkPart(const CloudUri& uri, const SidefileFolders& folders) {
    std::optional<PartName> part = ReadPartName(ParseBacklinkPart, uri, folders);
    if (!part) return false;
    KVR_CompoundPayload& c =
        compoundSymlinks_[part->nameHash][{part->secondHash, AlphabetOf(part->version)}];
    const int16_t key = part->key;
    const uint64_t dateStamp = part->dateStamp;
    const int version = part->version;
    std::string& text = part->text;
    // A later back-link part of a higher version drops everything gathered under an older version.
    if (key > 0) {
      if (c.version < version) {
        c.version = version;
        c.ClearParts();
      }
      c.SwapInPart(key, std::move(text), uri);
    } else if (IsBacklinkDeletion(key, text)) {
      if (dateStamp > c.singleDeletePart.timeStamp) c.singleDeletePart = {dateStamp, text};
    } else if (c.version < version) {
      c.ClearParts();
      c.SetFirst(dateStamp, version);
      c.SwapInPart(key, std::move(text), uri);
    } else if (dateStamp > c.timeStamp) {
      c.SetFirst(dateStamp, version);
      // Logs when a first part with a different key or text is already stored.
      if (!c.parts.empty() && c.parts.begin()->first < 0 &&
          (c.parts.begin()->first != key || c.parts.begin()->second != text)) {
        Logging::Print(Logging::ERROR,
                       "Symlink [{}] Part building has changed and there are disparate object "
                       "sizes here! 2 first records!",
                       directory_print_);
      }
      c.SwapInPart(key, std::move(text), uri);
    }
    return true;
  }

  void GatherWhole(const CloudUri& uri, const SidefileFolders& folders) {
    std::optional<CloudUri> link;
    std::string nameHash;
    KVR_SimplePayload state;
    uint64_t dateStamp = 0;
    uint8_t version = 0;
    if (!ParseSymLinkWhole(uri, link, nameHash, state.target, dateStamp, version, state.linkType,
                           state.iNode, folders)) {
      return;
    }
    // Named links are filed under their URI. Pieces leave link unset and are filed under their
    // name hash.
    LinkStates& slots = link ? simpleSymlinks_[*link] : extHeads_[nameHash];
    // A nonzero date stamp is a dated state. The flag records that the listing has one, which
    // keeps TakeOver from running.
    if (dateStamp != 0) {
      timedWholeSeen_ = true;
      slots.insert_or_assign(dateStamp, std::move(state));
    } else if (state.linkType & flag_ext_head) {
      const uint64_t index = state.iNode;
      // 0 - index wraps to the top of the key range (index 1 gives 2^64 - 1). Pieces therefore
      // sort above every dated state, and Emit skips them from the top.
      slots.insert_or_assign(0 - index, KVR_SimplePayload{flag_ext_head, 0, state.target, {}});
    } else {
      // A stub takes key 0, below every dated state.
      slots.insert_or_assign(0, StubState());
    }
  }

  // A name too long for one object name grows by one piece per pass, each
  // piece filed under the hash of the name built so far.
  void RebuildLongNames() {
    // Pass p appends piece p. Example: a name with hash H0 and piece 1 "xy" filed under H0 gives
    // the name plus "xy". Its hash H1 is registered after the pass, so piece 2 filed under H1 is
    // found on pass 2.
    for (uint64_t pass = 1;; ++pass) {
      // Look up only names known before this pass, so that a piece filed
      // under the whole name's hash is never appended to that whole name.
      std::vector<CloudUri> built;
      for (const auto& [hash, pieces] : extHeads_) {
        const auto piece = pieces.find(0 - pass);
        if (piece == pieces.end() || piece->second.linkType != flag_ext_head) continue;
        const auto base = hashToName_.find(hash);
        if (base == hashToName_.end()) continue;
        CloudUri name =
            base->second.WithName(std::string(base->second.Name()) + piece->second.target);
        LinkStates& states = simpleSymlinks_[name];
        // A name that already has a stub was listed or built before, so it is not added again.
        if (states.count(0) != 0) continue;
        states.emplace(0, StubState());
        built.push_back(std::move(name));
      }
      // The loop ends on the first pass that builds no name.
      if (built.empty()) return;
      for (CloudUri& name : built) {
        std::string hash = GenerateSymlinkHashFromName(name);
        hashToName_.insert_or_assign(std::move(hash), std::move(name));
      }
    }
  }

  bool BacklinkCounts(const CompoundEntries& entries, const CompoundKey& key,
                      const KVR_CompoundPayload& c) const {
    // A back-link entry counts only if its first part is newer than its own deletion part and
    // newer than the deletion of its twin in the other alphabet. It must also be newer than the
    // twin's first part, and equal times favour Base32. Example: both entries at 100 with no
    // deletions, so only the Base32 one counts.
    const Time40_8sec ts = c.timeStamp;
    if (ts <= c.singleDeletePart.timeStamp) return false;
    const auto twin = entries.find({key.first, key.second == Base32 ? Base91 : Base32});
    if (twin == entries.end()) return true;
    const KVR_CompoundPayload& other = twin->second;
    if (ts <= other.singleDeletePart.timeStamp) return false;
    return ts > other.timeStamp || (ts == other.timeStamp && key.second == Base32);
  }

  void JoinCompounds() {
    for (const auto& [hash, entries] : compoundSymlinks_) {
      const auto found = hashToName_.find(hash);
      if (found == hashToName_.end()) continue;
      const CloudUri& name = found->second;
      LinkStates& states = simpleSymlinks_[name];
      // A joined payload must be newer than the link's lowest state key, which is 0 when a stub
      // exists.
      Time40_8sec completeTime = states.empty() ? 0 : states.begin()->first;
      const KVR_CompoundPayload* best = nullptr;
      for (const auto& [key, c] : entries) {
        // Entries are told apart by the length of their second hash: the payload hash for split
        // links, the target hash for back links.
        if (key.first.size() == SFS_PAYLOAD_HASH_SIZE) {
          if (c.timeStamp > completeTime) {
            completeTime = c.timeStamp;
            best = &c;
          }
        } else if (key.first.size() == SFS_LINKBACK_HASH_SIZE && BacklinkCounts(entries, key, c)) {
          std::string backTarget;
          if (JoinPartBackLinks(uint8_t(c.version), backTarget, c.parts)) {
            // Each counted back link that joins adds its name to the hard original's list, which
            // Emit passes on.
            backlinksPerHardOriginal_[name].push_back(std::move(backTarget));
          } else {
            ReportIfWhole(c);
          }
        }
      }
      // No payload entry was newer than the link's states, so the link keeps what it had.
      if (best == nullptr) continue;
      KVR_SimplePayload state;
      if (JoinPartSymLinks(uint8_t(best->version), best->parts, state.target, state.linkType,
                           state.iNode, state.attributes)) {
        // The joined state is filed at its first part's date stamp, where it can become the link's
        // newest state.
        states.insert_or_assign(best->timeStamp, std::move(state));
      } else {
        ReportIfWhole(*best);
      }
    }
  }

  // A payload whose parts are all listed and still does not read.
  void ReportIfWhole(const KVR_CompoundPayload& c) const {
    // Sets with a missing part are not reported; only complete sets that fail to decode mark their
    // records.
    if (undecodable_ == nullptr || !IsCComplete(c.parts)) return;
    for (const CloudUri* uri : c.partUris) undecodable_->insert(*uri);
  }

  std::string directory_print_;
  SidefileFolders folders_;
  std::set<CloudUri>* undecodable_;
  bool timedWholeSeen_ = false;
  std::map<CloudUri, LinkStates> simpleSymlinks_;
  std::map<std::string, LinkStates> extHeads_;
  std::map<std::string, CompoundEntries> compoundSymlinks_;
  std::map<CloudUri, std::vector<std::string>> backlinksPerHardOriginal_;
  std::map<std::string, CloudUri> hashToName_;
};

TimestampMs StampTime(uint64_t stamp) {
  // Drops the low 8 bits and turns seconds into milliseconds, so 1280 gives 5000 ms.
  return TimestampMs((stamp >> 8) * 1000);
}

bool LinkGathering::Emit(Selective selective, CloudList::TransportRecordList& out) const {
  bool incompleteAdded = false;
  // Incomplete markers carry no target and timestamp 0.
  const auto appendIncomplete = [&](const CloudUri& link, const std::string& name) {
    out.push_back(CloudList::MakeTransportSymLink(link, name, "", TimestampMs(0), ""));
    incompleteAdded = true;
  };
  for (const auto& [link, states] : simpleSymlinks_) {
    const std::string name(link.Name());
    // The highest key is the newest state, and pieces filed at wrapped keys above it are stepped
    // over.
    auto chosen = states.rbegin();
    while (chosen != states.rend() && chosen->second.linkType == flag_ext_head) ++chosen;
    if (chosen == states.rend()) continue;
    const uint64_t stamp = chosen->first;
    const KVR_SimplePayload& state = chosen->second;
    // A link counts as split when a stub at key 0 sits beside another state.
    const bool splitLink = states.size() >= 2 && states.begin()->first == 0;

    // Only a stub remains: with selective on, the link is reported as incomplete.
    if (stamp == 0) {
      if (selective != NO) appendIncomplete(link, name);
      continue;
    }
    // Deleted or unknown states write nothing unless the link is split; a split link gets a dated
    // empty record and an incomplete marker.
    if (state.linkType == is_deleted || state.linkType == unknown) {
      if (selective != NO && splitLink) {
        out.push_back(CloudList::MakeTransportSymLink(link, name, "", StampTime(stamp), ""));
        appendIncomplete(link, name);
      }
      continue;
    }
    if (state.linkType == simple_symlink) {
      out.push_back(
          CloudList::MakeTransportSymLink(link, name, "", StampTime(stamp), state.target));
    } else {
      // The type bits give both flags. Only a symlink original gets a size, equal to its target's
      // length.
      const bool isSymlink = (state.linkType & is_symlink) != 0;
      const bool isOriginal = (state.linkType & is_original) != 0;
      CloudList::StatFields stats{};
      if (isSymlink && isOriginal) stats.st_size = off_t(state.target.size());
      const auto backRefs = backlinksPerHardOriginal_.find(link);
      out.push_back(CloudList::MakeTransportHardLink(
          link, name, "", StampTime(stamp), stats, state.target, isSymlink, isOriginal,
          long(state.iNode),
          backRefs == backlinksPerHardOriginal_.end() ? std::vector<std::string>()
                                                      : backRefs->second));
    }
    // A split link also gets an incomplete marker after its record.
    if (selective != NO && splitLink) appendIncomplete(link, name);
  }
  // True when any incomplete marker was written.
  return incompleteAdded;
}

}  // namespace

SidefileFolders LinkRecordFolders(const CloudUri& uri, const SidefileFolders& folders) {
  // A reserved folder found in the URI replaces the default name, and qb_bucket is kept.
  const std::string_view reserved = folders.ReservedIn(uri.Rest());
  return SidefileFolders{reserved.empty() ? folders.name : reserved, folders.qb_bucket};
}

bool InLinkSubfolder(const CloudUri& uri, const SidefileFolders& folders) {
  return InLinkSubfolderOf(uri, LinkRecordFolders(uri, folders));
}

bool ParseSymLinkRecords(
    const CloudList::TransportRecordList& stat_records,
    CloudList::TransportRecordList& found_symlinks, Selective selective,
    std::map<TruncatedHash128, std::map<long, CommonCacheMetadataMap_Attributes>>* /*multimap*/,
    std::string directory_print, const SidefileFolders& folders, std::set<CloudUri>* undecodable) {
  LinkGathering gathering(std::move(directory_print), folders, undecodable);
  gathering.Gather(stat_records);
  // Earlier records are taken over only when the listing has split parts but no dated whole link.
  // If any earlier records exist, selective is switched off, so no incomplete markers are written.
  if (selective != NO && !gathering.timedWholeSeen() && gathering.HasCompound()) {
    gathering.TakeOver(found_symlinks);
    if (!found_symlinks.empty()) selective = NO;
  }
  // found_symlinks is cleared and then refilled by Emit, whose result is returned.
  found_symlinks.clear();
  gathering.Resolve();
  return gathering.Emit(selective, found_symlinks);
}

}  // namespace AttributeCodec
