#pragma once

// Where sidefiles live: the two reserved folder names, which alphabet each
// is written in, and the path functions that find a folder in a key, build
// the folder of an entry and cut a sidefile path back to its directory.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ClientFS/CloudClientStructs.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

enum Alphabet : uint8_t {
  Base91 = 0,  // names in the legacy folder
  Base32 = 1,  // names in ".qb"
};

// "." followed by the code point U+FBF80, in UTF-8.
inline constexpr std::string_view LEGACY_FOLDER = ".\xF3\xBB\xBE\x80";
inline constexpr std::string_view QB_FOLDER = ".qb";
static_assert(LEGACY_FOLDER.front() == '.' && QB_FOLDER.front() == '.');

// Names below a folder: the marker of the folder's own directory, and the
// sync-info object, which only the bucket root's folder holds.
inline constexpr std::string_view OWN_MARKER_NAME = "D/d";
inline constexpr std::string_view SYNC_INFO_NAME = "N/.quill.berth.sync";

// Offset of the first occurrence of `folder` in `path` that is a whole
// component, or npos. An empty folder finds the first empty component.
size_t FolderPosition(std::string_view path, std::string_view folder);

// A reserved folder's component in a path.
struct FolderInPath {
  // The folder's name; empty when the path holds no reserved component.
  std::string_view name;
  // What follows the component and its '/'.
  std::string_view below;
};

// The folder a store reads and writes, and whether the bucket also reserves
// ".qb" whatever that folder is.
struct SidefileFolders {
  std::string_view name;
  bool qb_bucket;

  bool IsQb() const { return name == QB_FOLDER; }
  bool ReservesQb() const { return qb_bucket || IsQb(); }
  // The legacy name is reserved by every folder value.
  bool IsReserved(std::string_view component) const {
    return component == LEGACY_FOLDER || (ReservesQb() && component == QB_FOLDER);
  }
  // The earliest component of `path` that is a reserved name. Both names
  // begin with '.', so only the components that begin with one are compared.
  FolderInPath FirstReserved(std::string_view path) const {
    for (size_t at = path.find('.'); at != std::string_view::npos; at = path.find('.', at + 1)) {
      if (at != 0 && path[at - 1] != '/') continue;
      const std::string_view from = path.substr(at);
      for (const std::string_view reserved : {LEGACY_FOLDER, QB_FOLDER}) {
        if (from.starts_with(reserved) && IsReserved(reserved) &&
            (from.size() == reserved.size() || from[reserved.size()] == '/')) {
          return {reserved, from.substr(std::min(reserved.size() + 1, from.size()))};
        }
      }
    }
    return {};
  }
  // The reserved name whose component comes first in `path`; empty if none.
  std::string_view ReservedIn(std::string_view path) const { return FirstReserved(path).name; }
  bool InReserved(const CloudUri& uri) const { return !ReservedIn(uri.Rest()).empty(); }
  Alphabet WriteAlphabet() const { return IsQb() ? Base32 : Base91; }
  std::string_view DeadDirMarkersPrefix() const { return IsQb() ? "E/" : "d/"; }
  // What cannot be read stays in ".qb" and is removed in the legacy folder.
  bool DeletesUnparsed() const { return !IsQb(); }
};

inline constexpr SidefileFolders LegacyFolders{LEGACY_FOLDER, false};

// Whether what lies below the folder lies in its link sub-folder.
inline bool InLinkSubfolder(const FolderInPath& folder) {
  return !folder.name.empty() && folder.below.starts_with("S/");
}

// True when ".qb" is a component of `path` and no legacy component precedes it.
inline bool InQbFolder(std::string_view path) {
  return SidefileFolders{LEGACY_FOLDER, true}.ReservedIn(path) == QB_FOLDER;
}

// What follows the folder component, a '/' and `prefix` in `path`; empty when
// the folder is missing or the rest does not begin with `prefix`.
std::optional<std::string_view> NameInFolder(std::string_view path, std::string_view folder,
                                             std::string_view prefix);
inline std::optional<std::string_view> NameInFolder(const CloudUri& uri, std::string_view folder,
                                                    std::string_view prefix) {
  return NameInFolder(uri.Rest(), folder, prefix);
}
// The result would view into a destroyed temporary.
std::optional<std::string_view> NameInFolder(CloudUri&& uri, std::string_view folder,
                                             std::string_view prefix) = delete;

// For a directory's URI (its key empty): cuts the directory's own name from
// `prefix`, leaving the parent's prefix, and returns that name.
std::string CutToParentPrefix(std::string& prefix);
// Leaves `prefix` empty at the bucket root, else ending in '/'.
void NormaliseParentPrefix(std::string& prefix);

// The sidefile folder holding the attribute sidefiles of the entry `uri`:
// the folder of the directory that contains it.
CloudUriParts GetStatsSubdir(CloudUriParts uri, const SidefileFolders& folders);
// The directory that owns the sidefile folder in which `uri` lies.
CloudUriParts GetDirMatchingStatSubdir(CloudUriParts uri, const SidefileFolders& folders);
// Whether `uri` lies in the sidefile folder of the directory `prefix`
// (bucket-relative, empty for the root, else ending in '/').
bool IsWithinStatSubdir(CloudUriParts uri, std::string prefix, const SidefileFolders& folders);

}  // namespace AttributeCodec
