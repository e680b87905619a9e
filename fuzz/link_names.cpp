// Link sidefile names come from bucket listings and are untrusted: the three
// name readers and the directory parser must reject anything they cannot
// read without crashing or reading out of bounds.
//
// Input: the first byte picks the folder set, the rest is one listing of
// keys separated by '\n', each read on its own and then as one directory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ClientFS/AttributeCodec.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

namespace {

using namespace AttributeCodec;

void ReadOneName(const CloudUri& uri, const SidefileFolders& folders) {
  std::string text, hash1, hash2;
  int16_t index = 0;
  uint64_t stamp = 0;
  uint8_t version = 0;
  ParseSymlinkPart(uri, text, hash1, hash2, index, stamp, version, folders);
  ParseBacklinkPart(uri, text, hash1, hash2, index, stamp, version, folders);
  std::optional<CloudUri> link;
  SymlinkType type = unknown;
  uint64_t inode = 0;
  ParseSymLinkWhole(uri, link, hash1, text, stamp, version, type, inode, folders);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const SidefileFolders choices[] = {{QB_FOLDER, true}, LegacyFolders, {LEGACY_FOLDER, true}};
  const SidefileFolders& folders = choices[data[0] % 3];
  const Selective selective = (data[0] & 0x80) ? YES : NO;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  CloudList::TransportRecordList records;
  size_t start = 0;
  while (start <= input.size()) {
    const size_t end = std::min(input.find('\n', start), input.size());
    const std::string_view key = input.substr(start, end - start);
    const std::optional<CloudUri> uri = CloudUri::Parse("s3://bk/" + std::string(key));
    ReadOneName(*uri, folders);
    FromQbLinkName(key);
    records.push_back(CloudList::MakeTransport('F', *uri, "", "", 0, TimestampMs(0)));
    start = end + 1;
  }
  CloudList::TransportRecordList found;
  ParseSymLinkRecords(records, found, selective, nullptr, "fuzz", folders);
  return 0;
}
