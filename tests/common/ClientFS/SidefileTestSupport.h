#pragma once

// Shared pieces of the sidefile reader tests: listing records made from URI
// texts, the sidefiles the real writers name for a directory, and a fixed
// codec clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BucketKeyParser.h"
#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

namespace sidefile_test {

inline CloudUri Uri(const std::string& text) {
  return CloudUri::Parse(text).value();
}

// A listing record; the type 'D' makes a directory.
inline CloudList::TransportRecordPtr Listed(const std::string& uri, uint64_t time_ms = 0,
                                            char type = 'F') {
  return CloudList::MakeTransport(type, Uri(uri), "", "", 0, TimestampMs(time_ms));
}

// Lists the sidefiles that the real writers name for the entries of one
// directory, as a bucket listing would show them.
struct FolderWriter {
  std::string bucket = "s3://bk/";
  std::string dir = "d/";  // bucket-relative, ending in '/'
  AttributeCodec::SidefileFolders folders{AttributeCodec::QB_FOLDER, true};
  size_t split_at = 250;
  size_t max_len = 1015;
  CloudList::TransportRecordList records;

  std::string Folder() const { return dir + std::string(folders.name) + "/"; }
  AttributeCodec::Alphabet alphabet() const { return folders.WriteAlphabet(); }

  void List(const std::string& key, uint64_t time_ms) {
    records.push_back(Listed(bucket + key, time_ms));
  }
  // The keys of one single-attribute record, listed in part order or as given.
  std::vector<std::string> SingleKeys(const CommonCacheMetadataMap_Attributes& attr,
                                      bool deleted = false, int64_t salt_ms = 1) const {
    std::vector<std::string> keys;
    for (const auto& [hash_dir, part] : AttributeCodec::detail::StatsToFilenamesSalted(
             attr, Folder().size(), split_at, max_len, deleted, alphabet(), salt_ms)) {
      keys.push_back(Folder() + hash_dir + part);
    }
    EXPECT_FALSE(keys.empty());
    return keys;
  }
  void AddSingle(const CommonCacheMetadataMap_Attributes& attr, uint64_t time_ms,
                 bool deleted = false, int64_t salt_ms = 1) {
    for (const std::string& key : SingleKeys(attr, deleted, salt_ms)) List(key, time_ms);
  }
  // An ACL text under its 4-byte hash.
  void AddAcl(const std::string& text, const std::string& hash, uint64_t time_ms) {
    std::string payload(4, '\0');
    for (size_t k = 0; k < 4; ++k) payload[k] = char(text.size() >> (8 * k));
    payload += text;
    const std::string prefix = Folder() + "A/";
    for (const std::string& part : AttributeCodec::ACLToFilenames(payload, prefix.size(), hash,
                                                                  split_at, max_len, alphabet())) {
      List(prefix + part, time_ms);
    }
  }
  std::vector<std::string> PartialKeys(
      const std::vector<CommonCacheMetadataMap_Attributes>& attrs) const {
    std::vector<std::string> keys = AttributeCodec::StatsToPartialConsolidationFilenames(
        attrs, Folder(), split_at, max_len, false, alphabet());
    EXPECT_FALSE(keys.empty());
    return keys;
  }
  void AddPartial(const std::vector<CommonCacheMetadataMap_Attributes>& attrs, uint64_t time_ms) {
    for (const std::string& key : PartialKeys(attrs)) List(key, time_ms);
  }
  // A directory consolidation of `table`, whose truncated hashes are set.
  std::vector<std::string> ConsolidationKeys(
      std::shared_ptr<AttributeCodec::ConsolidatedAttributes> table) const {
    std::vector<std::string> keys;
    EXPECT_TRUE(AttributeCodec::AppendConsolidationFiles(Folder() + "M/", table, keys, split_at,
                                                         max_len, alphabet()));
    return keys;
  }
  void AddConsolidation(std::shared_ptr<AttributeCodec::ConsolidatedAttributes> table,
                        uint64_t time_ms) {
    for (const std::string& key : ConsolidationKeys(table)) List(key, time_ms);
  }
};

// Replaces the codec's clock for the life of the object.
class FixedClock {
 public:
  explicit FixedClock(time_t seconds) : saved_(AttributeCodec::Now) {
    now_ = seconds;
    AttributeCodec::Now = [] { return timespec{now_, 0}; };
  }
  ~FixedClock() { AttributeCodec::Now = saved_; }

 private:
  static inline time_t now_ = 0;
  timespec (*saved_)();
};

}  // namespace sidefile_test
