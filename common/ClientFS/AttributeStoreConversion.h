#pragma once

// Plans how one directory's sidefiles move from the legacy folder into
// ".qb" without changing what a client reads. Nothing is written: the plan
// is returned for the caller to carry out.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

struct SidefileConversion {
  // Bucket-relative keys of objects to create in ".qb", in planning order.
  std::vector<std::string> to_create;
  // (legacy key, ".qb" key) pairs of objects to copy.
  std::vector<std::pair<std::string, std::string>> to_copy;
  // Bucket-relative keys of the directory's legacy sidefiles, in listing order.
  std::vector<std::string> legacy;
  size_t attributes = 0;
  size_t acls = 0;
  size_t links = 0;
  size_t backlinks = 0;
  size_t markers = 0;
  // Why the directory must not be converted as planned; empty when it may.
  std::string error;

  bool Done() const { return to_create.empty() && to_copy.empty(); }
};

// Whether `uri` names a bucket and nothing below it, as `uri_parser` splits
// it. The conversion takes keys both relative to the bucket it is given and
// from the parser's parts of a URI; only then do the two agree.
bool NamesOnlyABucket(const IParseUri& uri_parser, const CloudUri& uri);

// `bucket` must name only a bucket (see above), or the plan is an error.
// `dir` is bucket-relative: "" for the root, otherwise ending in '/'.
// `objects` are the directory's entries and `records` its sidefile objects;
// either list may hold the other kind. Of `creds` only the two name-length
// limits are used.
SidefileConversion ConvertLegacySidefiles(const IParseUri& uri_parser, const CloudUri& bucket,
                                          const std::string& dir,
                                          const CloudList::TransportRecordList& objects,
                                          const CloudList::TransportRecordList& records,
                                          const Credentials& creds);
