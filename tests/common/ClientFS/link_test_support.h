/*
 * Shared helpers for the link tests that build sidefile folder settings, bucket keys and listing
 * records. Listing turns each key into a transport record under bucket "bk" with zero size and
 * time zero, as a cloud listing would report it.
 */
#pragma once

// Listings made of link sidefile names, shared by the link tests.

#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec::link_test {

inline const SidefileFolders kQb{QB_FOLDER, true};
inline const SidefileFolders kLegacy = LegacyFolders;
// Holds 1700000000 in the bits above the low eight and 128 in the low byte, in the layout the
// trailing comment names.
inline constexpr uint64_t kStamp = (uint64_t(1700000000) << 8) + 128;  // a Time40_8sec

inline std::string Legacy(const std::string& rest) {
  return std::string(LEGACY_FOLDER) + rest;
}

inline CloudUri Uri(const std::string& key) {
  // The parse result is dereferenced unchecked, so every key must give a parsable URI.
  return *CloudUri::Parse("s3://bk/" + key);
}

inline CloudList::TransportRecordPtr SidefileRecord(const std::string& key, uint64_t size = 0) {
  return CloudList::MakeTransport('F', Uri(key), "", "", size, TimestampMs(0));
}

inline CloudList::TransportRecordList Listing(const std::vector<std::string>& keys) {
  CloudList::TransportRecordList records;
  for (const std::string& key : keys) records.push_back(SidefileRecord(key));
  return records;
}

inline void Append(std::vector<std::string>& keys, const std::vector<std::string>& more) {
  keys.insert(keys.end(), more.begin(), more.end());
}

}  // namespace AttributeCodec::link_test
