#pragma once

// One object of a bucket listing: a file, a directory, a symbolic link or a
// hard link. Records are made by the factories below, held by shared pointer
// and not changed once built.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "utils/io/CloudUri.h"
#include "utils/time/TimestampTypes.h"

namespace CloudList {

struct StatFields {
  mode_t st_mode = 0;
  uid_t st_uid = 0;
  gid_t st_gid = 0;
  off_t st_size = 0;
  timespec st_atim{};
  timespec st_mtim{};
  timespec st_ctim{};
};

class TransportRecord {
 public:
  enum TRTypeChar : uint32_t {
    UNLINKED_TYPE = 'U',
    DIR_TYPE = 'D',
    FILE_TYPE = 'F',
    SYMLINK_TYPE = 'S',
    HARDLINK_FILE = 'H',
    HARDLINK_SYMLINK = 'h',
    HARDORIGINAL_FILE = 'f',
    HARDORIGINAL_SYMLINK = 's',
    SLASH_CONVENIENT = '/',
  };

  // Drops one trailing '/' of the name.
  // The URI is taken by value: a listing reader's new URI moves in uncopied.
  TransportRecord(char type_, CloudUri object_uri_, const std::string& object_name_,
                  const std::string& etag, uint64_t object_size_, TimestampMs object_timestamp_);
  virtual ~TransportRecord() = default;

  virtual void SetSize(uint64_t size) { object_size_ = size; }
  // A number made of the name's first two bytes and a hash of URI and time.
  virtual uint64_t GetInode() const;
  virtual uint64_t GetHardInode() const { return 0; }
  virtual const StatFields* stats() const { return nullptr; }

  char GetType() const { return type_; }
  bool IsDir() const { return type_ == DIR_TYPE; }
  bool IsHardLink() const { return (type_ & ~0x20) == HARDLINK_FILE; }
  bool IsSymlink() const {
    return type_ == SYMLINK_TYPE || type_ == HARDLINK_SYMLINK || type_ == HARDORIGINAL_SYMLINK;
  }
  const CloudUri& Uri() const { return object_uri_; }
  TimestampMs GetTimestampMs() const { return object_timestamp_; }
  // The stat mode when known, else one with all permissions for the type.
  int GetStatMode() const;

  // Read directly by callers: nothing changes a record once it is built.
  char type_;
  char nullChar = 0;
  uint16_t typeExt = 0;
  CloudUri object_uri_;
  // The last component of the key, without a trailing '/'.
  std::string object_name_;
  std::string etag_;
  uint64_t object_size_;
  TimestampMs object_timestamp_;
};

class TransportRecordStat : public TransportRecord {
 public:
  TransportRecordStat(char type_, const CloudUri& object_uri_, const std::string& object_name_,
                      const std::string& etag, const StatFields& attributes,
                      TimestampMs object_timestamp_);
  TransportRecordStat(char type_, const CloudUri& object_uri_, const std::string& object_name_,
                      const std::string& etag, uint64_t object_size_,
                      TimestampMs object_timestamp_);

  void SetSize(uint64_t size) override;
  const StatFields* stats() const override { return validStats_ ? &attributes : nullptr; }

 protected:
  bool validStats_;
  StatFields attributes;
};

class TransportRecordSymlink : public TransportRecordStat {
 public:
  TransportRecordSymlink(const CloudUri& object_uri_, const std::string& object_name_,
                         const std::string& etag, const StatFields& attributes,
                         const std::string& target, TimestampMs object_timestamp_,
                         char targetCode = SYMLINK_TYPE);
  // The size is the target's length.
  TransportRecordSymlink(const CloudUri& object_uri_, const std::string& object_name_,
                         const std::string& etag, const std::string& target,
                         TimestampMs object_timestamp_, char targetCode = SYMLINK_TYPE);

  const std::string& target() const { return target_; }

 protected:
  std::string target_;
};

class TransportRecordHardLink : public TransportRecordSymlink {
 public:
  TransportRecordHardLink(const CloudUri& object_uri_, const std::string& object_name_,
                          const std::string& etag, const StatFields& attributes,
                          const std::string& target, TimestampMs object_timestamp_, bool symlink,
                          bool original, int64_t iNode, std::vector<std::string> backRefs);

  uint64_t GetInode() const override;
  uint64_t GetHardInode() const override { return iNode; }

  const std::vector<std::string>& GetBackRefs() const { return backRefs; }

  static char translateHardLinkMode(bool original, bool symlink);

  // Back references as bytes: each followed by a NUL, then one more NUL.
  static std::vector<char> GetBackRefsFlat(const std::vector<std::string>& backRefs);
  static size_t GetBackRefsFlatSize(const std::vector<std::string>& backRefs);
  static std::vector<std::string> GetBackRefsFlat(const std::vector<char>& flatRep);

 protected:
  uint64_t iNode;
  std::vector<std::string> backRefs;
};

using TransportRecordPtr = std::shared_ptr<TransportRecord>;
using TransportRecordList = std::vector<TransportRecordPtr>;

TransportRecordPtr MakeTransport(char obtype, CloudUri oburi, const std::string& obname,
                                 const std::string& etag, uint64_t obsize, TimestampMs obtimestamp);
TransportRecordPtr MakeTransport(char obtype, const CloudUri& oburi, const std::string& obname,
                                 const std::string& etag, TimestampMs obtimestamp,
                                 const StatFields& attributes);
TransportRecordPtr MakeTransportSymLink(const CloudUri& oburi, const std::string& obname,
                                        const std::string& etag, TimestampMs obtimestamp,
                                        const StatFields& attributes, const std::string& target);
TransportRecordPtr MakeTransportSymLink(const CloudUri& oburi, const std::string& obname,
                                        const std::string& etag, TimestampMs obtimestamp,
                                        const std::string& target);
TransportRecordPtr MakeTransportHardLink(const CloudUri& oburi, const std::string& obname,
                                         const std::string& etag, TimestampMs obtimestamp,
                                         const StatFields& attributes, const std::string& target,
                                         bool isSymlink, bool isOriginal, long iNode,
                                         std::vector<std::string> backRefs);

}  // namespace CloudList
