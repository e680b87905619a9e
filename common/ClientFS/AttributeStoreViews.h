#pragma once

// What a client reads from a directory through a store, and how two such
// readings compare: the conversion must never change what a client reads.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ClientFS/AttributeStoreDual.h"
#include "ClientFS/AttributeStoreLegacy.h"
#include "utils/time/TimestampTypes.h"

struct SidefileView {
  AttributeStore::AttributeMap attrs;
  // ACL hash (raw bytes) -> ACL text.
  std::map<std::string, std::string> acls;
  CloudList::TransportRecordList symlinks;
};

// A SidefileView with its records kept flat: the conversion's own reading
// of a directory, small enough for a million entries.
struct FlatView {
  AttributeCodec::FoldedRecords attrs;
  // ACL hash (raw bytes) -> ACL text.
  std::map<std::string, std::string> acls;
  CloudList::TransportRecordList symlinks;
};

// What a client sees of one link; the time is kept but never compared.
struct LinkView {
  char type = 0;
  std::string target;
  uint64_t inode = 0;
  // Sorted byte-wise.
  std::vector<std::string> backrefs;
  TimestampMs time;

  bool operator==(const LinkView& other) const {
    return type == other.type && target == other.target && inode == other.inode &&
           backrefs == other.backrefs;
  }
  bool operator!=(const LinkView& other) const { return !(*this == other); }
};

// The stores through which the conversion reads and names, built once and
// kept for the life of the process.
struct ConversionStores {
  DualSidefileStore both{false};
  LegacySidefileStore legacy_store{{AttributeCodec::LEGACY_FOLDER, true}};
  LegacySidefileStore qb_store{{AttributeCodec::QB_FOLDER, true}};
};
const ConversionStores& TheConversionStores();

SidefileView ViewThrough(const AttributeStore& store, const IParseUri& uri_parser,
                         const CloudUri& dir, const CloudList::TransportRecordList& objects,
                         const CloudList::TransportRecordList& records);

// The first way in which `got` reads differently from `want`, as a
// sentence; empty when both read the same.
std::string Difference(const SidefileView& want, const SidefileView& got);
std::string FlatDifference(const FlatView& want, const FlatView& got);

// Lowercase hexadecimal, high nibble first.
std::string HashText(const std::string& hash);
// An ACL hash in comparable form: its text when the view holds one, else
// its raw bytes.
std::string AclOf(const SidefileView& view, const std::string& hash);
// The link records by URI; a later record of one URI replaces the earlier.
std::map<CloudUri, LinkView> LinksOf(const CloudList::TransportRecordList& symlinks);

// Whether an entry gives a client attributes: a record that is not a
// deletion, under a hash that is not all zero bytes.
bool HasAttributes(const std::string& hash, const CommonCacheMetadataMap_Attributes& attr);
// Whether two records read the same to a client.
bool SameAttributes(const CommonCacheMetadataMap_Attributes& a,
                    const CommonCacheMetadataMap_Attributes& b);
// The same two tests on flat records; their stored owner and group are
// never given, so they always agree.
bool HasAttributes(const AttributeCodec::FoldedRecord& record);
bool SameAttributes(const AttributeCodec::FoldedRecord& a, const AttributeCodec::FoldedRecord& b);
