#include "ClientFS/AttributeStoreConversion.h"

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecUndecodable.h"
#include "ClientFS/AttributeStoreConversionState.h"
#include "ClientFS/AttributeStorePlan.h"

#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Both reserved folders, whichever one a record lies in.
constexpr AttributeCodec::SidefileFolders kReservedFolders{AttributeCodec::LEGACY_FOLDER, true};

bool Fails(ConversionState& state, std::string error) {
  state.plan.error = std::move(error);
  return false;
}

bool CheckInput(ConversionState& state) {
  if (!NamesOnlyABucket(state.uri_parser, state.root)) {
    return Fails(state, "not a bucket: " + state.root.str());
  }
  const bool dir_form = state.dir.empty() || state.dir.back() == '/';
  if (!state.dir_uri || !state.folder || !dir_form) {
    return Fails(state, "not a directory: " + state.root.str() + state.dir);
  }
  return true;
}

// Whether a bucket-relative key lies in one of this directory's own folders
// rather than in the folder of some other directory.
bool InOwnFolder(std::string_view key, const std::string& dir) {
  if (!key.starts_with(dir)) return false;
  const std::string_view below = key.substr(dir.size());
  for (std::string_view folder : {AttributeCodec::LEGACY_FOLDER, AttributeCodec::QB_FOLDER}) {
    if (below.starts_with(folder) && below.substr(folder.size()).starts_with('/')) return true;
  }
  return false;
}

// Notes what the later steps ask of a sidefile record's name, so that they
// need not reach the record again: whether it holds a link or may be a
// subdirectory's marker, whether the decoding check looks at it, the times
// of the keys the marker step looks up, and its folder's newest record.
// `folder` is the record's first reserved component, where the codec looks
// for each of these.
void NoteSidefile(ConversionState& state, const CloudList::TransportRecordPtr& record,
                  const AttributeCodec::FolderInPath& folder, bool qb) {
  NoteListedKey(state, *record, qb);
  CloudList::TransportRecordPtr& newest = qb ? state.newest_qb : state.newest_legacy;
  newest = Newer(newest, record);
  const AttributeCodec::SidefileFolders& own_folders = qb ? state.qb_folders : state.legacy_folders;
  if (folder.below.starts_with(own_folders.DeadDirMarkersPrefix())) {
    (qb ? state.qb_marker_records : state.legacy_marker_records).push_back(record);
  }
  if (!qb && AttributeCodec::LookedAtForDecoding(folder)) {
    state.legacy_payloads.push_back(record);
  }
  // Clients see the links that the legacy store finds among every record,
  // by this same test of the first reserved folder.
  if (AttributeCodec::InLinkSubfolder(folder)) {
    state.link_records.push_back(record);
    if (qb) state.qb_link_records.push_back(record);
  }
}

// Keeps the sidefile records of `records` and the plain entries of
// `objects`. A sidefile record that cannot belong to this directory refuses
// the whole directory: planning it would let the caller delete another
// directory's metadata. Notes for each sidefile record whether it lies in
// ".qb" (`in_qb`, one per record of `own`), and what NoteSidefile notes.
bool SeparateRecords(ConversionState& state, const CloudList::TransportRecordList& objects,
                     const CloudList::TransportRecordList& records, std::vector<bool>& in_qb) {
  in_qb.reserve(records.size());
  std::string error;
  state.own.Pick(records, [&](const CloudList::TransportRecordPtr& record) {
    const CloudUri& uri = record->Uri();
    const AttributeCodec::FolderInPath folder = kReservedFolders.FirstReserved(uri.Rest());
    if (folder.name.empty()) return false;
    if (error.empty()) {
      const std::optional<std::string_view> key = state.key_of(uri);
      if (!key) {
        error = "a record outside the bucket: " + uri.str();
      } else if (!InOwnFolder(*key, state.dir)) {
        error = "a record of another directory: " + std::string(*key);
      }
    }
    const bool qb = folder.name == AttributeCodec::QB_FOLDER;
    in_qb.push_back(qb);
    NoteSidefile(state, record, folder, qb);
    return true;
  });
  if (!error.empty()) return Fails(state, std::move(error));
  state.entries.Pick(objects, [](const CloudList::TransportRecordPtr& object) {
    return !kReservedFolders.InReserved(object->Uri());
  });
  return true;
}

// `own` by folder, as SplitByFolder sorts it, without copying a side that
// holds every record.
void SplitOwnRecords(ConversionState& state, const std::vector<bool>& in_qb) {
  size_t at = 0;
  RecordSubset::Split(
      state.own.list(), [&](const CloudList::TransportRecordPtr&) { return bool(in_qb[at++]); },
      state.legacy_records, state.qb_records);
}

// A legacy payload that is whole but does not decode reads as if it were
// not there: planned on, its entries would lose their metadata once the
// caller deletes the legacy sidefiles. Payloads with parts missing read
// as they always have and are planned as read.
bool CheckLegacyPayloads(ConversionState& state) {
  const std::set<CloudUri> undecodable =
      AttributeCodec::UndecodableAmong(state.legacy_payloads, state.legacy_folders);
  if (undecodable.empty()) return true;
  for (const CloudList::TransportRecordPtr& record : state.legacy_records.list()) {
    if (undecodable.count(record->Uri()) != 0) {
      const std::string key(*state.key_of(record->Uri()));
      return Fails(state, "a legacy payload that does not decode: " + key);
    }
  }
  return true;
}

// Records only reach here when they lie below the bucket, so every key_of
// is engaged.
void ListLegacyKeys(ConversionState& state) {
  state.plan.legacy.reserve(state.legacy_records.list().size());
  for (const CloudList::TransportRecordPtr& record : state.legacy_records.list()) {
    state.plan.legacy.emplace_back(*state.key_of(record->Uri()));
  }
}

}  // namespace

bool NamesOnlyABucket(const IParseUri& uri_parser, const CloudUri& uri) {
  const CloudUriParts parts = uri_parser.ParseUri(uri);
  return !parts.bucket.empty() && parts.BucketUri() == uri.AsDir();
}

SidefileConversion ConvertLegacySidefiles(const IParseUri& uri_parser, const CloudUri& bucket,
                                          const std::string& dir,
                                          const CloudList::TransportRecordList& objects,
                                          const CloudList::TransportRecordList& records,
                                          const Credentials& creds) {
  ConversionState state(uri_parser, bucket, dir, creds);
  std::vector<bool> in_qb;
  if (!CheckInput(state)) return std::move(state.plan);
  WatchMarkerKeys(state);
  if (!SeparateRecords(state, objects, records, in_qb)) {
    return std::move(state.plan);
  }
  SplitOwnRecords(state, in_qb);
  if (!CheckLegacyPayloads(state)) return std::move(state.plan);
  TakeViews(state);
  PlanAcls(state, PlanAttributes(state));
  if (PlanLinks(state)) {
    PlanMarkers(state);
    VerifyPlan(state);
  }
  // Listed last, once the views are gone: a large directory's keys need not
  // share the memory with them.
  ReleaseViews(state);
  ListLegacyKeys(state);
  return std::move(state.plan);
}
