/*
 * Builds listing records and the factories that return them as shared pointers. The base record
 * holds type, URI, name, etag, size and time; the Stat layer adds stat fields, Symlink a target,
 * and HardLink a stored inode and back references. GetStatMode and GetInode prefer stored values
 * and otherwise derive them: a mode with all permissions for the type, and an inode from the
 * name's first bytes and a hash. Back references convert to and from a NUL-separated byte list.
 */
#include "ClientFS/TransportRecord.h"

#include <cstring>
#include <functional>
#include <utility>

namespace CloudList {

namespace {
// Each is the POSIX type bits of its kind plus rwx for user, group and others (0777).
constexpr int SYMLINK_ALL_ACCESS = 0xA1FF;
constexpr int DIR_ALL_ACCESS = 0x41FF;
constexpr int FILE_ALL_ACCESS = 0x81FF;
constexpr mode_t UNKNOWN_MODE = 0xFFFFFFFF;
// Leaves the top 16 bits of an inode for the name's first two bytes.
constexpr uint64_t LOW_48_BITS = (uint64_t{1} << 48) - 1;
}  // namespace

TransportRecord::TransportRecord(char type_, CloudUri object_uri_,
                                 const std::string& object_name_, const std::string& etag,
                                 uint64_t object_size_, TimestampMs object_timestamp_)
    : type_(type_),
      object_uri_(std::move(object_uri_)),
      object_name_(object_name_),
      etag_(etag),
      object_size_(object_size_),
      object_timestamp_(object_timestamp_) {
  // Only one slash is dropped: "a//" becomes "a/".
  if (!this->object_name_.empty() && this->object_name_.back() == '/') {
    this->object_name_.pop_back();
  }
}

uint64_t TransportRecord::GetInode() const {
  const std::string& text = object_uri_.str();
  const size_t n = text.size();
  // The last '/' before the final character, so that a directory URI names
  // its own first bytes.
  size_t name_start = 0;
  for (size_t i = n >= 2 ? n - 1 : 0; i-- > 0;) {
    if (text[i] == '/') {
      name_start = i + 1;
      break;
    }
  }
  // Indexes past the end read as 0, so empty or one-byte names still give a number.
  const auto byte_at = [&](size_t i) -> uint64_t {
    return i < n ? static_cast<unsigned char>(text[i]) : 0;
  };
  const uint64_t first = byte_at(name_start);
  // For a one-character directory such as "x/", the trailing '/' is not taken as the second byte.
  const uint64_t second = byte_at(name_start + 1) == '/' ? 0 : byte_at(name_start + 1);
  // The timestamp enters the low bits, so the number is tied to URI and time together, not to the
  // URI alone.
  const uint64_t mixed = std::hash<std::string>{}(text) ^ object_timestamp_.count();
  // The top 16 bits are the first two name bytes, so inode order follows them: "ab…" always starts
  // 0x6162.
  return (first << 56) | (second << 48) | (mixed & LOW_48_BITS);
}

int TransportRecord::GetStatMode() const {
  const StatFields* fields = stats();
  // A mode of 0 or of all bits set counts as unknown; stats() is null for base records and for
  // Stat records without valid stats.
  if (fields && fields->st_mode != 0 && fields->st_mode != UNKNOWN_MODE) {
    return static_cast<int>(fields->st_mode);
  }
  // IsSymlink also matches the hard-link symlink types 'h' and 's'; the hard-link file types fall
  // through to file access.
  if (IsSymlink()) return SYMLINK_ALL_ACCESS;
  if (IsDir()) return DIR_ALL_ACCESS;
  return FILE_ALL_ACCESS;
}

TransportRecordStat::TransportRecordStat(char type_, const CloudUri& object_uri_,
                                         const std::string& object_name_, const std::string& etag,
                                         const StatFields& attributes,
                                         TimestampMs object_timestamp_)
    : TransportRecord(type_, object_uri_, object_name_, etag,
                      static_cast<uint64_t>(attributes.st_size), object_timestamp_),
      validStats_(attributes.st_mode != 0),
      attributes(attributes) {}

TransportRecordStat::TransportRecordStat(char type_, const CloudUri& object_uri_,
                                         const std::string& object_name_, const std::string& etag,
                                         uint64_t object_size_, TimestampMs object_timestamp_)
    : TransportRecord(type_, object_uri_, object_name_, etag, object_size_, object_timestamp_),
      validStats_(false),
      attributes() {}

// Keeps the record's size and the stat size in step, whether or not the stats are valid.
void TransportRecordStat::SetSize(uint64_t size) {
  TransportRecord::SetSize(size);
  attributes.st_size = static_cast<off_t>(size);
}

TransportRecordSymlink::TransportRecordSymlink(const CloudUri& object_uri_,
                                               const std::string& object_name_,
                                               const std::string& etag,
                                               const StatFields& attributes,
                                               const std::string& target,
                                               TimestampMs object_timestamp_, char targetCode)
    : TransportRecordStat(targetCode, object_uri_, object_name_, etag, attributes,
                          object_timestamp_),
      target_(target) {}

TransportRecordSymlink::TransportRecordSymlink(const CloudUri& object_uri_,
                                               const std::string& object_name_,
                                               const std::string& etag, const std::string& target,
                                               TimestampMs object_timestamp_, char targetCode)
    : TransportRecordStat(targetCode, object_uri_, object_name_, etag, target.size(),
                          object_timestamp_),
      target_(target) {}

TransportRecordHardLink::TransportRecordHardLink(
    const CloudUri& object_uri_, const std::string& object_name_, const std::string& etag,
    const StatFields& attributes, const std::string& target, TimestampMs object_timestamp_,
    bool symlink, bool original, int64_t iNode, std::vector<std::string> backRefs)
    : TransportRecordSymlink(object_uri_, object_name_, etag, attributes, target, object_timestamp_,
                             translateHardLinkMode(original, symlink)),
      iNode(static_cast<uint64_t>(iNode)),
      backRefs(std::move(backRefs)) {}

uint64_t TransportRecordHardLink::GetInode() const {
  return iNode != 0 ? iNode : TransportRecord::GetInode();
}

char TransportRecordHardLink::translateHardLinkMode(bool original, bool symlink) {
  // IsHardLink clears bit 0x20, so it matches 'H' and 'h' but not the originals 'f' and 's'.
  if (original) return symlink ? HARDORIGINAL_SYMLINK : HARDORIGINAL_FILE;
  return symlink ? HARDLINK_SYMLINK : HARDLINK_FILE;
}

size_t TransportRecordHardLink::GetBackRefsFlatSize(const std::vector<std::string>& backRefs) {
  // Example: {"a","bc"} needs 1 + 2 + 3 = 6 bytes, "a\0bc\0\0".
  size_t size = 1;
  for (const std::string& ref : backRefs) size += ref.size() + 1;
  return size;
}

std::vector<char> TransportRecordHardLink::GetBackRefsFlat(
    const std::vector<std::string>& backRefs) {
  std::vector<char> flat;
  // Reserving the exact size lets the inserts run without reallocation.
  flat.reserve(GetBackRefsFlatSize(backRefs));
  for (const std::string& ref : backRefs) {
    flat.insert(flat.end(), ref.begin(), ref.end());
    flat.push_back('\0');
  }
  flat.push_back('\0');
  return flat;
}

std::vector<std::string> TransportRecordHardLink::GetBackRefsFlat(
    const std::vector<char>& flatRep) {
  std::vector<std::string> backRefs;
  const char* next = flatRep.data();
  const char* const end = next + flatRep.size();
  while (next < end) {
    const void* nul = std::memchr(next, '\0', static_cast<size_t>(end - next));
    // Without a closing NUL, the last piece runs to the end of the data.
    const char* stop = nul ? static_cast<const char*>(nul) : end;
    // An empty piece ends the list, so the final extra NUL stops reading, and an empty reference
    // in the list reads back as the end.
    if (stop == next) break;
    backRefs.emplace_back(next, stop);
    next = stop + 1;
  }
  return backRefs;
}

TransportRecordPtr MakeTransport(char obtype, CloudUri oburi, const std::string& obname,
                                 const std::string& etag, uint64_t obsize,
                                 TimestampMs obtimestamp) {
  // The URI taken by value is moved on into the record.
  return std::make_shared<TransportRecord>(obtype, std::move(oburi), obname, etag, obsize,
                                           obtimestamp);
}

TransportRecordPtr MakeTransport(char obtype, const CloudUri& oburi, const std::string& obname,
                                 const std::string& etag, TimestampMs obtimestamp,
                                 const StatFields& attributes) {
  // The record's size comes from attributes.st_size.
  return std::make_shared<TransportRecordStat>(obtype, oburi, obname, etag, attributes,
                                               obtimestamp);
}

TransportRecordPtr MakeTransportSymLink(const CloudUri& oburi, const std::string& obname,
                                        const std::string& etag, TimestampMs obtimestamp,
                                        const StatFields& attributes, const std::string& target) {
  return std::make_shared<TransportRecordSymlink>(oburi, obname, etag, attributes, target,
                                                  obtimestamp);
}

TransportRecordPtr MakeTransportSymLink(const CloudUri& oburi, const std::string& obname,
                                        const std::string& etag, TimestampMs obtimestamp,
                                        const std::string& target) {
  // Without stat fields, the record's size is the target's length.
  return std::make_shared<TransportRecordSymlink>(oburi, obname, etag, target, obtimestamp);
}

TransportRecordPtr MakeTransportHardLink(const CloudUri& oburi, const std::string& obname,
                                         const std::string& etag, TimestampMs obtimestamp,
                                         const StatFields& attributes, const std::string& target,
                                         bool isSymlink, bool isOriginal, long iNode,
                                         std::vector<std::string> backRefs) {
  // The long iNode converts to int64_t.
  return std::make_shared<TransportRecordHardLink>(oburi, obname, etag, attributes, target,
                                                   obtimestamp, isSymlink, isOriginal, iNode,
                                                   std::move(backRefs));
}

}  // namespace CloudList
