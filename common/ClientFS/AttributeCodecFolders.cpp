/*
 * Locates the sidefile folder as a whole path component and converts between object URIs and that
 * folder. FindFolder gives the folder's offset, NameInFolder the text after it and an expected
 * prefix, and GetStatsSubdir and GetDirMatchingStatSubdir map an object's URI to its folder and
 * back. A directory, named by an empty key, is filed in its parent's folder.
 */
#include "ClientFS/AttributeCodecFolders.h"

#include <algorithm>
#include <cstring>

namespace AttributeCodec {

namespace {

bool StartsComponent(std::string_view path, size_t at) {
  return at == 0 || path[at - 1] == '/';
}
bool EndsComponent(std::string_view path, size_t at) {
  return at == path.size() || path[at] == '/';
}

// Inlined into both callers: the folder lookups run several times per key.
inline size_t FindFolder(std::string_view path, std::string_view folder) {
  // An empty folder matches an empty component: "a/b/" gives 4, "a//b" gives 2, and an empty path
  // or one with a leading '/' gives 0.
  if (folder.empty()) {
    if (path.empty() || path.front() == '/') return 0;
    for (size_t i = 1; i <= path.size(); ++i) {
      if (path[i - 1] == '/' && EndsComponent(path, i)) return i;
    }
    return std::string_view::npos;
  }
  // Only the places of the folder's first character are compared.
  const char* const begin = path.data();
  const char* const end = begin + path.size();
  const size_t size = folder.size();
  for (const char* at = begin; static_cast<size_t>(end - at) >= size; ++at) {
    // The search length leaves room for the whole folder after a hit. For "x/ab/c" and folder "ab"
    // the hit at 2 starts and ends a component, while "xab/" fails the start check.
    at = static_cast<const char*>(std::memchr(at, folder.front(), end - at - size + 1));
    if (at == nullptr) break;
    const size_t offset = at - begin;
    if (StartsComponent(path, offset) && EndsComponent(path, offset + size) &&
        std::memcmp(at + 1, folder.data() + 1, size - 1) == 0) {
      return offset;
    }
  }
  return std::string_view::npos;
}

}  // namespace

size_t FolderPosition(std::string_view path, std::string_view folder) {
  return FindFolder(path, folder);
}

std::optional<std::string_view> NameInFolder(std::string_view path, std::string_view folder,
                                             std::string_view prefix) {
  const size_t at = FindFolder(path, folder);
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the folder and its slash; the clamp turns a folder at the very end into an empty rest.
  // Path "d/F/M/x1" with folder "F" and prefix "M/" gives "x1".
  std::string_view rest = path.substr(std::min(at + folder.size() + 1, path.size()));
  if (!rest.starts_with(prefix)) return std::nullopt;
  rest.remove_prefix(prefix.size());
  return rest;
}

// "a/b/c/" leaves the prefix "a/b/" and returns "c"; a prefix with no slash becomes empty.
std::string CutToParentPrefix(std::string& prefix) {
  if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  const size_t slash = prefix.rfind('/');
  const size_t parent_end = slash == std::string::npos ? 0 : slash + 1;
  std::string name = prefix.substr(parent_end);
  prefix.resize(parent_end);
  return name;
}

void NormaliseParentPrefix(std::string& prefix) {
  // The root "/" becomes empty so appending a folder gives no leading slash; an empty prefix stays
  // empty.
  if (prefix == "/") {
    prefix.clear();
  } else if (!prefix.empty() && prefix.back() != '/') {
    prefix.push_back('/');
  }
}

CloudUriParts GetStatsSubdir(CloudUriParts uri, const SidefileFolders& folders) {
  // A directory is held by its parent's folder.
  if (uri.key.empty()) CutToParentPrefix(uri.prefix);
  NormaliseParentPrefix(uri.prefix);
  uri.prefix.append(folders.name);
  uri.prefix.push_back('/');
  uri.key.clear();
  return uri;
}

CloudUriParts GetDirMatchingStatSubdir(CloudUriParts uri, const SidefileFolders& folders) {
  const size_t at = FolderPosition(uri.prefix, folders.name);
  // Without the folder, the position is npos and the prefix stays whole; "a/F/" becomes "a/", and
  // an empty result becomes "/".
  uri.prefix.resize(std::min(at, uri.prefix.size()));
  uri.key.clear();
  if (uri.prefix.empty()) uri.prefix.push_back('/');
  return uri;
}

bool IsWithinStatSubdir(CloudUriParts uri, std::string prefix, const SidefileFolders& folders) {
  prefix.append(folders.name);
  prefix.push_back('/');
  // A plain text prefix test, so the folder is not checked to be a whole component here.
  return uri.prefix.starts_with(prefix);
}

}  // namespace AttributeCodec
