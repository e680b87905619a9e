#pragma once

// The working state that every planning step of a directory's conversion
// reads and appends to.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeStoreConversion.h"
#include "ClientFS/AttributeStoreRecordSubset.h"
#include "ClientFS/AttributeStoreViews.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"
#include "utils/time/TimestampTypes.h"

struct ConversionState {
  ConversionState(const IParseUri& uri_parser, const CloudUri& bucket, const std::string& dir,
                  const Credentials& creds);

  // The bucket-relative key of `uri`, a view into its text; empty when it
  // does not lie below `root`.
  std::optional<std::string_view> key_of(const CloudUri& uri) const;
  // The key of a name a store made for this directory; a name outside the
  // bucket keeps its whole text, which the verification then refuses.
  std::string PlannedKey(const CloudUri& uri) const;

  const IParseUri& uri_parser;
  const Credentials& creds;
  const std::string& dir;
  // The bucket in directory form; keys are relative to it.
  const CloudUri root;
  const std::optional<CloudUri> dir_uri;
  // The directory's ".qb" folder.
  const std::optional<CloudUri> folder;
  const ConversionStores& stores;
  // For the codec functions that take a folder directly.
  static constexpr AttributeCodec::SidefileFolders legacy_folders{AttributeCodec::LEGACY_FOLDER,
                                                                  true};
  static constexpr AttributeCodec::SidefileFolders qb_folders{AttributeCodec::QB_FOLDER, true};

  // The directory's sidefile records, and its entries (everything else).
  RecordSubset own;
  RecordSubset entries;
  // The records of `own` that lie in a link sub-folder, the only ones links
  // are read from, by the views and again by the verification; and those of
  // them that lie in ".qb".
  CloudList::TransportRecordList link_records;
  CloudList::TransportRecordList qb_link_records;
  // `own` by folder.
  RecordSubset legacy_records;
  RecordSubset qb_records;
  // A record of each folder with the folder's newest listing time.
  CloudList::TransportRecordPtr newest_legacy;
  CloudList::TransportRecordPtr newest_qb;
  // The records of each folder that may be markers of subdirectories: the
  // markers are few, the records of a large directory many.
  CloudList::TransportRecordList legacy_marker_records;
  CloudList::TransportRecordList qb_marker_records;
  // The few keys whose listing times the marker step asks for, each with the
  // time of its last record in either folder, noted by the walk that
  // separates the records rather than by a walk of their own.
  struct ListedKey {
    std::string uri;  // the root's text followed by the key
    std::optional<TimestampMs> legacy;
    std::optional<TimestampMs> qb;
  };
  std::vector<ListedKey> listed_keys;
  // The legacy records whose payloads are checked to decode.
  CloudList::TransportRecordList legacy_payloads;
  // What clients read today, and what ".qb" alone gives.
  FlatView want;
  FlatView qb;
  // The legacy store's reading of the records, which the plan's ".qb"
  // objects leave unchanged. When ".qb" gives no records, `want` holds them.
  DualSidefileStore::FolderReading legacy;
  const AttributeCodec::FoldedRecords& LegacyAttrs() const {
    return qb.attrs.empty() ? want.attrs : legacy.attrs;
  }

  SidefileConversion plan;
};

// `records` as MergeAcls reads them, given a record of their newest listing
// time: their first record and that one. A large folder is not walked again
// for them.
CloudList::TransportRecordList FirstAndNewest(const CloudList::TransportRecordList& records,
                                              const CloudList::TransportRecordPtr& newest);
// Whichever of two records, either possibly empty, was listed later.
const CloudList::TransportRecordPtr& Newer(const CloudList::TransportRecordPtr& a,
                                           const CloudList::TransportRecordPtr& b);

// Asks the separation of the records to note the listing times of `key`.
void WatchListedKey(ConversionState& state, const std::string& key);
// Notes the listing time of a record of `own` whose key is watched.
void NoteListedKey(ConversionState& state, const CloudList::TransportRecord& record, bool in_qb);
// The listing time of the last record of the legacy folder, or of ".qb",
// whose key is the watched `key`; empty when none has it.
std::optional<TimestampMs> ListedTime(const ConversionState& state, const std::string& key,
                                      bool in_qb);

// The key that URI parts name, a prefix of "/" counting as empty.
std::string KeyOf(const CloudUriParts& parts);
