// Directory marker names come from bucket listings and are untrusted: the
// name check, the legacy decoder and the reading of a folder's markers must
// reject what they cannot read without crashing or reading out of bounds.
//
// Input: the first byte picks the folder set, the rest is one listing of
// marker names (the text after the folder's marker sub-folder) separated by
// '\n'. Each name is read on its own, then the whole listing as one folder,
// with every name also listed as a bare key so that the folder search sees
// mutated paths too. Names two apart share a listing second.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ClientFS/AttributeCodecMarkers.h"
#include "ClientFS/TransportRecord.h"
#include "tools/sidefiles/BucketParser.h"
#include "utils/io/CloudUri.h"

namespace {

using namespace AttributeCodec;

void ReadOneName(std::string_view name) {
  IsDirMarkerName(name, Base32);
  IsDirMarkerName(name, Base91);
  std::string decoded(name);
  DecodeDirMarker(decoded);
}

void AddRecord(CloudList::TransportRecordList& records, const std::string& uri, uint64_t time_ms) {
  if (const std::optional<CloudUri> parsed = CloudUri::Parse(uri)) {
    records.push_back(CloudList::MakeTransport('F', *parsed, "", "", 0, TimestampMs(time_ms)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const SidefileFolders choices[] = {{QB_FOLDER, true}, LegacyFolders, {LEGACY_FOLDER, true}};
  const SidefileFolders& folders = choices[data[0] % 3];
  const std::string marker_folder =
      "s3://bk/a/" + std::string(folders.name) + "/" + std::string(folders.DeadDirMarkersPrefix());
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  CloudList::TransportRecordList records;
  uint64_t time_ms = 1700000000000;
  for (size_t start = 0; start <= input.size();) {
    const size_t end = std::min(input.find('\n', start), input.size());
    const std::string_view name = input.substr(start, end - start);
    ReadOneName(name);
    AddRecord(records, marker_folder + std::string(name), time_ms);
    AddRecord(records, "s3://bk/" + std::string(name), time_ms);
    time_ms += 500;
    start = end + 1;
  }

  const sidefiles::BucketParser parser;
  std::vector<CloudUriParts> to_remove;
  std::map<std::string, MarkerObject> latest;
  std::set<CloudUri> all_markers;
  GetMarkerMapComputeObsolete(*CloudUri::Parse("s3://bk/a/"), parser, records, to_remove, latest,
                              &all_markers, folders);
  return 0;
}
