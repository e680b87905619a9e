#pragma once

// What clients of the dual store read of a directory's listed entries, to
// check a maintenance plan against. A consolidation of one folder stamps its
// rows with its bound, and the dual reader picks between the folders by time
// when a record has no change time: a plan that reads alike in its own folder
// can still change what a dual-store client reads.

#include <optional>
#include <set>
#include <vector>

#include "ClientFS/AttributeStoreDual.h"

class DualReadingCheck {
 public:
  DualReadingCheck(const DualSidefileStore& store, const IParseUri& uri_parser,
                   const CloudUri& path, const CloudList::TransportRecordList& objects,
                   const CloudList::TransportRecordList& attribute_records);

  // The listed objects, in hash order, whose reading changes once `gone` is
  // deleted and `created` is listed.
  std::vector<AttributeCodec::Hash128> Changed(const std::set<CloudUri>& gone,
                                               const std::vector<CloudUri>& created);

 private:
  struct Reading {
    AttributeCodec::FoldedRecords attrs;
    DualSidefileStore::AclTexts acls;
  };

  Reading Read(const CloudList::TransportRecordList& records) const;
  // The listed objects and what they read now.
  void ReadBefore();

  const DualSidefileStore& store_;
  const IParseUri& uri_parser_;
  const CloudUri& path_;
  const CloudList::TransportRecordList& objects_;
  const CloudList::TransportRecordList& attribute_records_;
  // Both read on the first check: a folder with nothing to consolidate
  // needs neither.
  std::vector<AttributeCodec::Hash128> listed_;
  std::optional<Reading> before_;
};
