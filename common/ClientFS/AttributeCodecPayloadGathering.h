#pragma once

// Every reader of attribute sidefiles starts here: the sidefile objects of a
// directory are classified by name, each name's part header is read, and the
// parts of each payload are gathered so that they can be joined again.

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecHashes.h"
#include "ClientFS/AttributeCodecPayloadNames.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

using TraceErrors = std::vector<std::pair<std::string, std::string>>;

// The parts of one payload being gathered.
struct PayloadInfo {
  // True when the parts are consecutive from 0 and, where a hash is stored,
  // the joined bytes match it.
  bool JoinAndValidatePayloadParts();
  // Appends every chunk in index order, without any check.
  void JoinPayloadPartsButDontValidate();

  time_t timestamp_sec = 0;
  std::map<uint64_t, std::string> payload_parts;  // part index -> chunk
  std::vector<CloudUri> filenames;                // the listed parts, in listing order
  std::string payload;                            // the joined bytes
  std::string hash;  // the stored payload hash; empty: nothing to check
  bool failed_to_join = false;
};

struct AclPayloadInfo : PayloadInfo {
  // The stores write an ACL payload as its text's length in 4 bytes, least
  // significant first, then the text.
  static constexpr size_t LENGTH_BYTES = 4;

  // The text length the joined payload gives; none when it is too short to
  // hold one.
  std::optional<uint32_t> TextLength() const;

  bool in_use = false;
};

// The most bytes a single-attribute or ACL part name may decode to.
inline constexpr size_t MAX_DECODED_PART = 2048;

// A single-attribute or ACL part name (the text after the record-hash
// directory's '/' or after "A/") read in place: the hash and the chunk view
// the part's own decoded bytes, so nothing is copied out of the name. It is
// neither copied nor moved, since it views itself.
class PayloadPartView {
 public:
  // part_idx is UNREADABLE_PART when the name does not read.
  explicit PayloadPartView(std::string_view encoded);
  PayloadPartView(const PayloadPartView&) = delete;
  PayloadPartView& operator=(const PayloadPartView&) = delete;

  PayloadPart ToPart() const;

  std::string_view payload_hash;
  std::string_view part_content;
  uint32_t part_idx = UNREADABLE_PART;
  uint32_t timestamp_sec = 0;
  uint8_t version = 0;

 private:
  uint8_t decoded_[MAX_DECODED_PART];  // only what the decoder wrote is read
};

// The part a single-attribute or ACL part name holds, as a record of its own.
PayloadPart PayloadPartFromFilename(std::string_view encoded);

// What a name below a sidefile folder is, as the attribute readers tell it:
// links ("S/") and markers, which other readers take, are SKIPPED; any name
// that is none of the others is taken for a single-attribute part.
enum class SidefileKind { SKIPPED, DIRECTORY_CONSOLIDATION, ACL, PARTIAL, SINGLE };
inline SidefileKind ClassifySidefile(std::string_view name, const SidefileFolders& folders) {
  if (name.starts_with("S/") || name.starts_with(OWN_MARKER_NAME)) return SidefileKind::SKIPPED;
  if (name.starts_with(folders.DeadDirMarkersPrefix())) return SidefileKind::SKIPPED;
  if (name.starts_with("M/")) return SidefileKind::DIRECTORY_CONSOLIDATION;
  if (name.starts_with("A/")) return SidefileKind::ACL;
  if (name.starts_with("P/")) return SidefileKind::PARTIAL;
  return SidefileKind::SINGLE;
}

// Where the part name of an ACL, partial-consolidation or single-attribute
// sidefile begins: the first '/' followed by '0' or '1'; npos when none.
size_t AttributeHashEnd(std::string_view name);

// Gathers the parts of the sidefiles listed for one directory into the three
// maps (added to), joins them and reports what fails. Links and markers are
// left to their readers. With `merged_files`, directory consolidations are
// also gathered and the parts of those that read go there; with `to_delete`
// outside ".qb", failures are reported as to be removed.
void ComputePayloadFromRecords(const CloudList::TransportRecordList& stat_records,
                               std::map<std::string, PayloadInfo>& attribute_payloads,
                               std::map<std::string, AclPayloadInfo>& acl_attribute_payloads,
                               std::map<std::string, PayloadInfo>& consolidated_attribute_payloads,
                               std::set<CloudUri>* to_delete, std::set<CloudUri>* merged_files,
                               TraceErrors* trace_errors, const SidefileFolders& folders);

// The parts of consolidated payloads ("P/" or "M/"), gathered by their
// 3-byte payload hash. Two payloads may share that hash: their parts are
// kept apart and each payload whose joined bytes match the hash is read.
class ConsolidatedPartGatherer {
 public:
  struct Payload {
    PayloadInfo info;
    std::optional<CloudUri> first_part_uri;  // the last listed part 0
    time_t last_part_listing_sec = 0;        // listing time of the last listed part
  };

  // Which part URIs a payload's filenames get.
  enum Filenames { ALL_FILENAMES, FIRST_FILENAME };

  void Add(PayloadPart part, const CloudList::TransportRecord& record);
  // Assembles the payloads one at a time, each handed to `visit` with its
  // key (see Assemble), in key order.
  void ForEachPayload(Filenames filenames,
                      const std::function<void(const std::string&, Payload&)>& visit) const;
  // One payload per key: the payload hash; further payloads of the same hash
  // under the hash followed by '#' and their ordinal. Parts that join into no
  // payload are returned together under the next key, to be reported.
  std::map<std::string, Payload> Assemble() const;

 private:
  struct Part {
    uint32_t index;
    std::string chunk;
    const CloudList::TransportRecord* record;
  };
  std::map<std::string, std::vector<Part>> parts_by_hash_;  // in listing order
};

// Single-attribute parts of a directory, kept flat: a directory of a million
// entries costs one small element per part, not a map node and a URI copy.
class SingleAttributeParts {
 public:
  struct Payload {
    std::string_view hash_dir;        // the record-hash directory text
    Alphabet hash_alphabet = Base91;  // told by the first listed part's version
    // hash_dir decoded in that alphabet from its first byte, when the part
    // was gathered: later, in key order, its text is no longer in cache.
    // False when the text does not decode; the hash holds what did.
    bool record_hash_decoded = false;
    Hash128 record_hash;
    std::string payload_hash;         // 4 bytes
    time_t timestamp_sec = 0;
    std::vector<const CloudList::TransportRecord*> records;  // in listing order
    // (index, chunk) in index order, the last listed chunk of each index.
    std::vector<std::pair<uint32_t, std::string_view>> parts;
    std::string payload;
    bool joined = false;

    std::string Key() const { return std::string(hash_dir) + payload_hash; }
  };

  // `hash_dir` must view into the record's URI, which outlives this object.
  void Add(const CloudList::TransportRecord& record, std::string_view hash_dir,
           const PayloadPartView& part);
  // Hands each payload, joined, to `visit` in the order of its key (the
  // record-hash directory text followed by the 4-byte payload hash); reports
  // payloads whose parts do not join.
  void ForEachPayload(bool removal, TraceErrors* trace_errors,
                      const std::function<void(const Payload&)>& visit);
  // At least the number of payloads.
  size_t PartCount() const { return parts_.size(); }
  // Room for `parts` parts: growing a million of them would copy them all
  // and fault their pages in again.
  void Reserve(size_t parts) { parts_.reserve(parts); }

 private:
  // Directories up to this size are held in the part itself, so that
  // sorting and grouping never reach into the listing's scattered URIs.
  static constexpr size_t INLINE_DIR_SIZE = 24;
  static constexpr uint8_t DIR_NOT_INLINE = 0xFF;
  struct Part {
    // The key's first 8 bytes, big-endian and zero-filled: orders most
    // pairs by itself.
    uint64_t key_head;
    // The directory's bytes 8 to 23, big-endian and zero-filled.
    std::array<uint64_t, 2> dir_rest;
    std::string_view hash_dir;
    Hash128 record_hash;
    const CloudList::TransportRecord* record;
    size_t chunk_offset;
    uint32_t payload_hash;
    uint32_t part_idx;
    uint32_t part_timestamp_sec;
    // The record's listing time, capped where no part time can be later, so
    // that a payload's time needs no second visit to its records.
    uint32_t listing_sec;
    uint16_t chunk_size;  // decoded parts hold fewer than 2048 bytes
    uint8_t version;
    uint8_t inline_dir_size;  // the directory's size, or DIR_NOT_INLINE
    bool record_hash_decoded;
  };
  // A part's place in parts_ beside its key head, which orders most pairs
  // without reaching into the part. Four bytes of place are enough: parts
  // come one per listed record, and no listing of 4G records fits in memory.
  struct KeyedPart {
    uint64_t key_head;
    uint32_t index;
  };
  static int CompareKeys(const Part& a, const Part& b);
  std::vector<KeyedPart> KeyOrder() const;
  void SortByKey();
  std::vector<Part> parts_;
  std::string chunks_;  // every chunk, back to back
};

// The gathering that ComputePayloadFromRecords does, with the single
// attributes left flat for the read path.
struct GatheredSidefiles {
  SingleAttributeParts singles;
  std::map<std::string, AclPayloadInfo> acls;
  ConsolidatedPartGatherer partials;
  ConsolidatedPartGatherer merges;
  std::vector<CloudUri> legacy_merges;  // every "M/" object outside ".qb"
  // Every "M/" record, whether merges are gathered or not: a reader of the
  // directory consolidation need not walk all records again to find them.
  CloudList::TransportRecordList consolidation_records;
};
void GatherSidefileParts(const CloudList::TransportRecordList& stat_records,
                         GatheredSidefiles& gathered, bool gather_merges, bool removal,
                         TraceErrors* trace_errors, const SidefileFolders& folders);
// Adds the legacy "M/" objects and the parts of every gathered directory
// consolidation that joins and decodes.
void CollectMergedFiles(const GatheredSidefiles& gathered, std::set<CloudUri>& merged_files);
// Joins every gathered ACL payload and reports those that fail.
void JoinAclPayloads(std::map<std::string, AclPayloadInfo>& acls, bool removal,
                     TraceErrors* trace_errors);
// The gathered partial consolidations, joined and checked; failures are
// reported and left in with failed_to_join set.
std::map<std::string, PayloadInfo> JoinPartialPayloads(const ConsolidatedPartGatherer& partials,
                                                       bool removal, TraceErrors* trace_errors);
// The same, removal off, for a reader of the joined bytes alone: each
// payload keeps no parts, and of its filenames only the first listed.
std::map<std::string, PayloadInfo> JoinPartialPayloadBytes(
    const ConsolidatedPartGatherer& partials);

}  // namespace AttributeCodec
