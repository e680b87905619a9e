/*
 * Builds the object names that record attributes, ACLs, links and backlinks, and defines the
 * shared helpers the store uses for this. Each naming method asks a codec function for name texts,
 * giving it the folder or prefix length, the clamped split and maximum path sizes, and this
 * store's write alphabet or folders. The store then joins any prefix and converts the texts with
 * Uris or Keys. Uris is all-or-nothing, so a caller of the URI methods gets either every name or
 * none.
 */
#include <algorithm>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecBackLinks.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecLinks.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadGathering.h"
#include "ClientFS/AttributeStoreLegacy.h"

namespace {

// An ACL hash is 4 bytes.
constexpr size_t kAclHashSize = 4;

// The form the read path and the merge expect of an ACL payload.
std::string AclPayload(const std::string& acl) {
  // Byte i of the prefix holds bits 8i to 8i+7 of the length, lowest first. A 300-byte ACL (0x12C)
  // starts with 0x2C, then 0x01 when there is a second byte, then zeros.
  constexpr size_t kLengthBytes = AttributeCodec::AclPayloadInfo::LENGTH_BYTES;
  std::string payload(kLengthBytes, '\0');
  const auto length = uint32_t(acl.size());
  for (size_t i = 0; i < kLengthBytes; ++i) payload[i] = char(uint8_t(length >> (8 * i)));
  return payload + acl;
}

}  // namespace

// Clamping keeps a negative split_at from wrapping to a huge size_t.
size_t SplitAt(const Credentials& creds) {
  return size_t(std::max(creds.split_at, 0));
}

size_t MaxPath(const Credentials& creds) {
  return size_t(std::max(creds.max_path_size, 0));
}

// One unparsable text makes the whole result empty, so a caller can detect failure by comparing
// sizes, as ConsolidateFolderRestrained does.
std::vector<CloudUri> Uris(const std::vector<std::string>& names) {
  std::vector<CloudUri> uris;
  uris.reserve(names.size());
  for (const std::string& name : names) {
    std::optional<CloudUri> uri = CloudUri::Parse(name);
    if (!uri) return {};
    uris.push_back(std::move(*uri));
  }
  return uris;
}

std::vector<ObjectKey> Keys(const std::vector<std::string>& names) {
  std::vector<ObjectKey> keys;
  keys.reserve(names.size());
  // There is no failure path: each text gives one key, so the result always matches names in size.
  for (const std::string& name : names) keys.push_back(ObjectKey::Parse(name));
  return keys;
}

// Symlink and any value outside the enum fall to the default, simple_symlink.
AttributeCodec::SymlinkType CodecLinkType(AttributeStore::LinkKind kind) {
  using Kind = AttributeStore::LinkKind;
  switch (kind) {
    case Kind::HardlinkToFile:
      return AttributeCodec::hardlink_to_file;
    case Kind::HardlinkToSymlink:
      return AttributeCodec::hardlink_to_symlink;
    case Kind::OriginalFile:
      return AttributeCodec::hardoriginal_file;
    case Kind::OriginalSymlink:
      return AttributeCodec::hardoriginal_symlink;
    default:
      return AttributeCodec::simple_symlink;
  }
}

std::vector<CloudUri> LegacySidefileStore::AttributeNames(
    const CloudUri& folder_uri, const std::vector<CommonCacheMetadataMap_Attributes>& attrs,
    const Credentials& creds) const {
  const std::string& folder = folder_uri.str();
  // Any count other than one, including an empty list, takes the consolidation path.
  if (attrs.size() != 1) {
    return PartialConsolidationNames(folder_uri, AttributeCodec::ConsolidationFromAttributes(attrs),
                                     creds);
  }
  // The codec gets the folder length along with the split and maximum path sizes. It returns pairs
  // of hash directory and part, which are joined onto the folder below.
  const auto pairs =
      AttributeCodec::StatsToFilenames(attrs.front(), folder.size(), SplitAt(creds), MaxPath(creds),
                                       false, folders_.WriteAlphabet());
  std::vector<std::string> names;
  names.reserve(pairs.size());
  for (const auto& [hash_directory, part] : pairs) {
    std::string name = folder + hash_directory;
    // Exactly one '/' joins the two pieces: "h" with "p", "h/" with "p", and "h" with "/p" all
    // give "h/p".
    const bool directory_closed = !hash_directory.empty() && hash_directory.back() == '/';
    if (!directory_closed && !part.starts_with('/')) name += '/';
    names.push_back(name + part);
  }
  return Uris(names);
}

std::vector<CloudUri> LegacySidefileStore::PartialConsolidationNames(
    const CloudUri& folder_uri, std::shared_ptr<AttributeCodec::ConsolidatedAttributes> table,
    const Credentials& creds) const {
  return Uris(AttributeCodec::PartialConsolidationFilenames(std::move(table), folder_uri.str(),
                                                            SplitAt(creds), MaxPath(creds),
                                                            folders_.WriteAlphabet()));
}

std::string LegacySidefileStore::AclHash(const CloudUriParts& entry, const uint8_t* acl,
                                         size_t size) const {
  // Salting with the entry's stats sub-folder path makes the same ACL text hash differently in
  // different folders.
  const CloudUriParts folder = AttributeCodec::GetStatsSubdir(entry, folders_);
  const std::string salt = folder.prefix + folder.key;
  return Blake3Hasher::Hash(acl, size, reinterpret_cast<const uint8_t*>(salt.data()), salt.size(),
                            kAclHashSize);
}

std::vector<CloudUri> LegacySidefileStore::AclNames(const CloudUri& folder, const std::string& hash,
                                                    const std::string& acl,
                                                    const Credentials& creds) const {
  const std::string prefix = folder.str() + "A/";
  // The codec gets the prefix length and returns names without the prefix, which is put in front
  // of each afterwards.
  std::vector<std::string> names =
      AttributeCodec::ACLToFilenames(AclPayload(acl), prefix.size(), hash, SplitAt(creds),
                                     MaxPath(creds), folders_.WriteAlphabet());
  for (std::string& name : names) name.insert(0, prefix);
  return Uris(names);
}

std::vector<ObjectKey> LegacySidefileStore::LinkNames(const ObjectKey& path, const char* target,
                                                      LinkKind kind, uint64_t inode, bool deleted,
                                                      const Credentials& creds) const {
  // Passes the whole folders_ value rather than only the write alphabet, with the codec link type
  // mapped from kind.
  return Keys(AttributeCodec::SymlinkToStrings(path.c_str(), target, {}, SplitAt(creds),
                                               MaxPath(creds), deleted, CodecLinkType(kind), inode,
                                               folders_, 0));
}

std::vector<ObjectKey> LegacySidefileStore::BacklinkNames(const ObjectKey& original,
                                                          const ObjectKey& link, bool deleted,
                                                          const Credentials& creds) const {
  // Kept in a local so the pointer from c_str stays valid for the whole codec call.
  const std::string target = link.Abs();
  return Keys(AttributeCodec::BackLinkToStrings(original.c_str(), target.c_str(), deleted,
                                                SplitAt(creds), MaxPath(creds), folders_, 0));
}
