#pragma once

// Reads a bucket listing line by line, gathers one directory's records at a
// time and prints each directory's plan when its "end" line arrives.
// Malformed input ends the process through Fail.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/TransportRecord.h"
#include "tools/sidefiles/BucketParser.h"
#include "utils/io/CloudUri.h"

namespace sidefiles {

class ListingReader {
 public:
  ListingReader(const Credentials& creds, FILE* plan_out) : creds_(creds), plan_out_(plan_out) {}

  void HandleLine(const std::string& line);
  // At the end of the input no directory may be open; flushes the output.
  void Finish() const;

 private:
  bool HandleBucket(const std::vector<std::string>& fields);
  bool HandleDirectoryLine(const std::vector<std::string>& fields);
  CloudUri KeyUri(const std::string& key_field) const;
  void WritePlan() const;
  // Writes and flushes, failing when the output does not take the text.
  void Emit(const std::string& text) const;

  const Credentials& creds_;
  FILE* const plan_out_;
  const BucketParser parser_;
  std::optional<CloudUri> bucket_;
  std::optional<std::string> dir_;
  CloudList::TransportRecordList objects_;
  CloudList::TransportRecordList records_;
};

}  // namespace sidefiles
