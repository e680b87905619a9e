#pragma once

// The working state that every planning step of a directory's conversion
// reads and appends to.

#include <optional>
#include <string>
#include <string_view>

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

// The listing time of the last of `records` whose key is `key`; empty when
// none has it.
std::optional<TimestampMs> ListedTime(const ConversionState& state,
                                      const CloudList::TransportRecordList& records,
                                      const std::string& key);

// The key that URI parts name, a prefix of "/" counting as empty.
std::string KeyOf(const CloudUriParts& parts);
