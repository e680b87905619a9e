/*
 * Builds, checks and reads the markers that record whether a subdirectory exists.
 * DirMarkerLocation moves a URI into the marker prefix of a sidefile folder. EncodedDirMarkers
 * pairs that location with EncodeDirName's hash of the leaf to form the '+' and '-' names.
 * IsDirMarkerName accepts only names that EncodeDirName could have produced.
 * GetMarkerMapComputeObsolete groups listed markers by name without the sign and keeps the newest
 * one. DecodeDirMarker undoes the legacy Base91 naming.
 */
#include "ClientFS/AttributeCodecMarkers.h"

#include <array>
#include <cstdint>
#include <utility>

#include "ClientFS/AttributeCodecAlphabets.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/Logging.h"

namespace AttributeCodec {
namespace {

constexpr size_t DIR_HASH_BYTES = 16;
constexpr size_t MAX_DECODED_MARKER = 2048;

}  // namespace

// With `trim_leaf`, a non-empty key is the leaf and is cleared. Otherwise the leaf is the last
// prefix component, which CutToParentPrefix removes. Either way the prefix is normalised before
// the folder is appended.
std::string DirMarkerLocation(CloudUriParts& uri, bool trim_leaf, const SidefileFolders& folders) {
  std::string leaf = uri.key;
  if (trim_leaf) {
    if (!uri.key.empty()) {
      uri.key.clear();
    } else {
      leaf = CutToParentPrefix(uri.prefix);
    }
    NormaliseParentPrefix(uri.prefix);
  }
  // A prefix that is only "/" is cleared, so the folder name is appended with no leading slash.
  if (uri.prefix == "/") uri.prefix.clear();
  uri.prefix.append(folders.name);
  uri.prefix += '/';
  uri.prefix.append(folders.DeadDirMarkersPrefix());
  return leaf;
}

std::string EncodeDirName(std::string dirname, size_t split_at, Alphabet alphabet) {
  // Only the first DIR_HASH_BYTES (16) bytes of the hash name the marker, so every directory name
  // gives a fixed-length code.
  const std::string hash = Blake3Hasher::Hash(dirname.c_str(), DIR_HASH_BYTES);
  int padding = 0;
  const std::string encoded = Encode(reinterpret_cast<const uint8_t*>(hash.data()), hash.size(),
                                     padding, split_at, alphabet);
  // The padding digit goes first; for example, padding 2 gives "2…". IsDirMarkerName and
  // DecodeDirMarker read it back as name[1] - '0'.
  return char('0' + padding) + encoded;
}

int EncodedDirMarkers(const CloudUriParts& uri, CloudUriParts& positive_uri,
                      CloudUriParts& negative_uri, size_t split_at,
                      const SidefileFolders& folders) {
  positive_uri = uri;
  const std::string leaf = DirMarkerLocation(positive_uri, true, folders);
  negative_uri = positive_uri;
  // The signs are appended before the empty-leaf check, so on -1 both outputs hold only the folder
  // prefix and the sign.
  positive_uri.key += '+';
  negative_uri.key += '-';
  if (leaf.empty()) return -1;
  const std::string encoded = EncodeDirName(leaf, split_at, folders.WriteAlphabet());
  positive_uri.key += encoded;
  negative_uri.key += encoded;
  return 0;
}

bool IsDirMarkerName(std::string_view name, Alphabet alphabet) {
  // At least one encoded character must follow the sign and the padding digit.
  if (name.size() < 3 || (name[0] != '+' && name[0] != '-')) return false;
  const std::string text(name.substr(2));
  std::array<uint8_t, DIR_HASH_BYTES> hash{};
  // The text must decode to exactly the 16 hash bytes.
  if (Decode(text, hash.data(), name[1] - '0', hash.size(), alphabet) != hash.size()) return false;
  int padding = 0;
  // The hash is re-encoded unsplit (split_at 0). The name is accepted only if its padding digit
  // matches and its text, with the '/' splits removed, equals this canonical form.
  const std::string reencoded = Encode(hash.data(), hash.size(), padding, 0, alphabet);
  if (name[1] != char('0' + padding)) return false;
  std::string unsplit;
  unsplit.reserve(text.size());
  for (const char c : text) {
    if (c != '/') unsplit += c;
  }
  return unsplit == reencoded;
}

bool GetMarkerMapComputeObsolete(const CloudUri& path, const IParseUri& uri_parser,
                                 const CloudList::TransportRecordList& stat_records,
                                 std::vector<CloudUriParts>& to_remove,
                                 std::map<std::string, MarkerObject>& hash_to_latest_marker,
                                 std::set<CloudUri>* all_marker_uris,
                                 const SidefileFolders& folders) {
  // Encoded name -> listing second -> marker; a later record of the same
  // second replaces the earlier one.
  std::map<std::string, std::map<uint64_t, MarkerObject>> markers;
  bool success = true;
  for (const CloudList::TransportRecordPtr& record : stat_records) {
    const std::optional<std::string_view> found =
        NameInFolder(record->Uri(), folders.name, folders.DeadDirMarkersPrefix());
    // Skips records outside the marker folder and the folder's own entry, which has an empty name.
    if (!found || found->empty()) continue;
    const std::string_view marker_name = *found;
    // Unless the folder deletes unparsed names, a non-canonical name is skipped silently and is
    // never planned for removal.
    if (!folders.DeletesUnparsed() && !IsDirMarkerName(marker_name, folders.WriteAlphabet())) {
      continue;
    }
    if (marker_name.size() < 2 || (marker_name[0] != '+' && marker_name[0] != '-')) {
      Logging::Print(Logging::WARNING,
                     "Consolidating [{}] marker name {} is not valid. Will be ignored", path,
                     marker_name);
      success = false;
      continue;
    }
    MarkerObject marker;
    marker.is_positive = marker_name[0] == '+';
    marker.record = record;
    marker.timestamp_sec = time_t(record->GetTimestampMs().count() / 1000);
    // Dropping the sign puts a directory's '+' and '-' markers under one key, so the newest marker
    // decides the sign.
    markers[std::string(marker_name.substr(1))][uint64_t(marker.timestamp_sec)] = std::move(marker);
    if (all_marker_uris != nullptr) all_marker_uris->insert(record->Uri());
  }
  for (auto& [key, by_time] : markers) {
    // Each key was created by an insertion, so `by_time` is never empty. Its last entry is the
    // newest second, and every older marker is removed whatever its sign.
    auto newest = std::prev(by_time.end());
    for (auto it = by_time.begin(); it != newest; ++it) {
      to_remove.push_back(uri_parser.ParseUri(it->second.record->Uri()));
    }
    // Overwrites any entry the caller already had for this name.
    hash_to_latest_marker[key] = std::move(newest->second);
  }
  return success;
}

int DecodeDirMarker(std::string& dirmarker) {
  if (dirmarker.size() < 2) return -1;
  // Removes the sign and the padding digit. A string of size 2 decodes from empty text.
  const int padding = dirmarker[1] - '0';
  dirmarker.erase(0, 2);
  std::array<uint8_t, MAX_DECODED_MARKER> decoded{};
  const size_t n = Decode(dirmarker, decoded.data(), padding, decoded.size(), Base91);
  if (n >= decoded.size()) return -1;  // also the decoder's failure value
  size_t end = 0;
  while (end < n && decoded[end] != 0) ++end;
  dirmarker.assign(reinterpret_cast<const char*>(decoded.data()), end);
  return 0;
}

}  // namespace AttributeCodec
