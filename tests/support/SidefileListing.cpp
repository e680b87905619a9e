/*
 * Builds the text of one directory's block in a bucket listing: each method appends tab-separated
 * lines to lines_, and Text wraps them between a "dir" line and "end". The sidefile keys are not
 * written by hand here. They come from the project's own writers: LegacySidefileStore, the
 * attribute, link and marker codecs, and the consolidation code, reached through Store(folder) and
 * FolderUri. Attribute methods first turn each entry into a metadata record with Record, which may
 * also list ACL sidefiles. The writers' URIs then go through Names, which strips the bucket and
 * lists each key at a time in milliseconds.
 */
#include "SidefileListing.h"

#include <set>
#include <utility>

#include "ClientFS/AttributeCodecAttributeNames.h"
#include "ClientFS/AttributeCodecBackLinks.h"
#include "ClientFS/AttributeCodecFields.h"
#include "ClientFS/AttributeCodecIntegers.h"
#include "ClientFS/AttributeCodecLinks.h"
#include "ClientFS/AttributeCodecMarkers.h"
#include "ClientFS/AttributeCodecPayload.h"
#include "ClientFS/AttributeCodecPayloadNames.h"
#include "ClientFS/AttributeStoreConversionState.h"
#include "tools/sidefiles/BucketParser.h"
#include "tools/sidefiles/ListingText.h"

namespace listing_test {
namespace {

using Attributes = CommonCacheMetadataMap_Attributes;
using namespace AttributeCodec;

// One parser shared by every listing, used to split URIs into the prefix and key parts that the
// hashers and marker writers take.
const sidefiles::BucketParser kParser;

// Converts whole seconds to the codec's time type and shifts it left by 8 bits, the form the link
// writers take as their stamp.
AttributeCodec::Time40_8sec Stamp(time_t seconds) {
  return AttributeCodec::Time40_8sec(seconds) << 8;
}

}  // namespace

std::string BucketLine(const std::string& bucket) {
  return "bucket\t" + bucket + "\n";
}

DirectoryListing::DirectoryListing(std::string bucket, std::string dir, Credentials creds)
    : bucket_(std::move(bucket)), dir_(std::move(dir)), creds_(std::move(creds)) {}

// Both stores are function-local statics, built on the first call and shared by every
// DirectoryListing; any folder other than Folder::Legacy selects the second one.
const LegacySidefileStore& DirectoryListing::Store(Folder folder) const {
  static const LegacySidefileStore legacy({LEGACY_FOLDER, true});
  static const LegacySidefileStore qb({QB_FOLDER, true});
  return folder == Folder::Legacy ? legacy : qb;
}

// dir_ is empty or ends in '/', so for bucket "b", dir "a/" and folder name N this parses
// "b/a/N/"; value() takes the parse result with no fallback.
CloudUri DirectoryListing::FolderUri(Folder folder) const {
  return CloudUri::Parse(bucket_ + "/" + dir_ + std::string(Store(folder).Folders().name) + "/")
      .value();
}

// Hashes the parsed prefix followed by the key of the entry's full URI, passing 16 to the hasher,
// so the hash depends on the bucket, directory and name together.
std::string DirectoryListing::RecordHash(const std::string& name) const {
  const CloudUriParts parts = kParser.ParseUri(CloudUri::Parse(bucket_ + "/" + Key(name)).value());
  return Blake3Hasher::Hash((parts.prefix + parts.key).c_str(), 16);
}

// Each line is "r", the time in milliseconds and the escaped key; lines stay in the order of
// calls.
void DirectoryListing::Sidefile(const std::string& key, uint64_t time_ms) {
  lines_.push_back("r\t" + std::to_string(time_ms) + "\t" + sidefiles::Escape(key));
}

void DirectoryListing::Keys(const std::vector<std::string>& keys, uint64_t time_ms) {
  for (const std::string& key : keys) Sidefile(key, time_ms);
}

std::vector<std::string> DirectoryListing::Names(const std::vector<CloudUri>& names,
                                                uint64_t time_ms) {
  // Skips the bucket name and the '/' after it, so "b/a/x" becomes the key "a/x"; this holds only
  // for URIs that start with this listing's bucket.
  const size_t root = bucket_.size() + 1;
  std::vector<std::string> keys;
  for (const CloudUri& name : names) {
    keys.push_back(name.str().substr(root));
    Sidefile(keys.back(), time_ms);
  }
  return keys;
}

// Object lines carry "F" for a file and the escaped full key of the name.
void DirectoryListing::File(const std::string& name, uint64_t time_ms) {
  lines_.push_back("o\tF\t" + std::to_string(time_ms) + "\t" + sidefiles::Escape(Key(name)));
}

void DirectoryListing::Subdir(const std::string& name, uint64_t time_ms) {
  // A subdirectory's key gets a trailing '/', so "sub" in dir "a/" is listed as "a/sub/".
  lines_.push_back("o\tD\t" + std::to_string(time_ms) + "\t" + sidefiles::Escape(Key(name) + "/"));
}

std::string DirectoryListing::AclHash(const std::string& text, Folder folder, time_t time_sec) {
  // The hash is taken on a placeholder entry of this directory, so it depends on the directory and
  // the text, not on which entry carries the ACL.
  const CloudUri entry = CloudUri::Parse(bucket_ + "/" + Key("dummy_entry")).value();
  const std::string hash = Store(folder).AclHash(
      kParser.ParseUri(entry), reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // The ACL sidefiles are listed only for the first (folder, text) pair. Another entry with the
  // same text, or the same text used as a default ACL, gets the hash but adds no lines.
  if (acls_written_.insert({folder, text}).second) {
    Names(Store(folder).AclNames(FolderUri(folder), hash, text, creds_), time_sec * 1000);
  }
  return hash;
}

Attributes DirectoryListing::Record(const std::string& name, const EntryAttributes& attributes,
                                    time_t time_sec, Folder folder) {
  Attributes attr;
  attr.record_hash = RecordHash(name);
  // The record time is in nanoseconds.
  attr.timestamp_nsec = time_sec * 1000000000;
  attr.attribs.st_mode = attributes.mode;
  attr.attribs.st_uid = attributes.uid;
  attr.attribs.st_gid = attributes.gid;
  attr.attribs.st_mtim = {attributes.mtime_sec, attributes.mtime_nsec};
  attr.attribs.st_ctim = {attributes.ctime_sec, attributes.ctime_nsec};
  // Mode, uid and gid are always in the mask. The times join it only when their seconds are
  // non-zero, so a time of 0 seconds with non-zero nanoseconds is still left out.
  attr.mask = MODE_BIT | USER_BIT | GROUP_BIT;
  if (attributes.mtime_sec != 0) attr.mask |= MTIME_BIT;
  if (attributes.ctime_sec != 0) attr.mask |= CTIME_BIT;
  if (!attributes.acl.empty()) {
    attr.acl_hash = AclHash(attributes.acl, folder, time_sec);
    attr.mask |= FILE_ACL_BIT;
  }
  if (!attributes.default_acl.empty()) {
    attr.default_acl_hash = AclHash(attributes.default_acl, folder, time_sec);
    attr.mask |= DEFAULT_ACL_BIT;
  }
  return attr;
}

void DirectoryListing::Single(const std::string& name, const EntryAttributes& attributes,
                              time_t written_sec, Folder folder) {
  // The one record goes to AttributeNames on its own and its URIs are listed at written_sec in
  // milliseconds; any ACL lines come before it because Record lists them first.
  const Attributes attr = Record(name, attributes, written_sec, folder);
  Names(Store(folder).AttributeNames(FolderUri(folder), {attr}, creds_), written_sec * 1000);
}

std::vector<Attributes> DirectoryListing::Records(const std::vector<NamedAttributes>& entries,
                                                  time_t time_sec, Folder folder) {
  // Records keep the order of entries; building each one may list ACL sidefiles along the way.
  std::vector<Attributes> attrs;
  for (const auto& [name, attributes] : entries) {
    attrs.push_back(Record(name, attributes, time_sec, folder));
  }
  return attrs;
}

void DirectoryListing::Partial(const std::vector<NamedAttributes>& entries, time_t written_sec,
                               Folder folder) {
  // Unlike Single, all the entries' records go to one AttributeNames call, which names one
  // sidefile set for them together.
  Names(Store(folder).AttributeNames(FolderUri(folder), Records(entries, written_sec, folder),
                                     creds_),
        written_sec * 1000);
}

std::vector<std::string> DirectoryListing::ConsolidationNames(
    const std::vector<NamedAttributes>& entries, time_t table_sec, Folder folder) {
  // Builds the table from the records, cuts every hash to 16 bytes and then lets
  // compute_minimal_truncature shorten them. The names go under the folder URI plus "M/", bounded
  // by the credentials' SplitAt and MaxPath and written in the folder's alphabet. They are
  // returned, not listed, so the callers decide what to list.
  std::shared_ptr<ConsolidatedAttributes> table =
      ConsolidationFromAttributes(Records(entries, table_sec, folder));
  table->TruncateHashesFixedBytes(16);
  // 32 bits, or as many more as tell a large directory's entries apart.
  table->truncated_hashes = compute_minimal_truncature(table->truncated_hashes, 32);
  table->timestamp_sec = table_sec;
  std::vector<std::string> names;
  AppendConsolidationFiles(FolderUri(folder).str() + "M/", table, names, SplitAt(creds_),
                           MaxPath(creds_), Store(folder).Folders().WriteAlphabet());
  return names;
}

void DirectoryListing::Consolidation(const std::vector<NamedAttributes>& entries, time_t table_sec,
                                     Folder folder) {
  // Lists every consolidation name at table_sec in milliseconds.
  Names(Uris(ConsolidationNames(entries, table_sec, folder)), table_sec * 1000);
}

std::vector<std::string> DirectoryListing::CutConsolidation(
    const std::vector<NamedAttributes>& entries, time_t table_sec, size_t cut, bool last_part) {
  // The prefix must match the one ConsolidationNames writes under, so that stripping it leaves the
  // bare part file name.
  const std::string prefix = FolderUri(Folder::Legacy).str() + "M/";
  std::string payload;
  // The part contents are joined in the order the writer named them to rebuild the whole payload.
  for (const std::string& name : ConsolidationNames(entries, table_sec, Folder::Legacy)) {
    payload += ConsolidatedPayloadPartFromFilename(name.substr(prefix.size())).part_content;
  }
  // cut must be at most the payload's length.
  payload.resize(payload.size() - cut);
  bool no_room = false;
  // The shortened payload is re-split with the legacy alphabet's consolidated format version, so
  // every name and hash agrees with the shorter payload.
  std::vector<std::string> names = SplitConsolidatedPayload(
      payload, prefix, no_room,
      VersionFor(Store(Folder::Legacy).Folders().WriteAlphabet(), FORMAT_VERSION_CONSOLIDATED),
      MaxPath(creds_), SplitAt(creds_));
  // Needs at least one name; only the last part is dropped, and the earlier parts stay listed.
  if (!last_part) names.pop_back();
  return Names(Uris(names), table_sec * 1000);
}

void DirectoryListing::Link(const std::string& name, const std::string& target, bool deleted,
                            SymlinkType type, uint64_t inode, time_t stamp_sec, Folder folder) {
  // The link writer gives bucket-relative keys, so they go through Keys rather than Names. The
  // sidefiles carry Stamp(stamp_sec), and their listing time is the same instant in milliseconds.
  Keys(SymlinkToStrings(Key(name).c_str(), target.c_str(), {}, SplitAt(creds_), MaxPath(creds_),
                        deleted, type, inode, Store(folder).Folders(), Stamp(stamp_sec)),
       stamp_sec * 1000);
}

void DirectoryListing::Symlink(const std::string& name, const std::string& target, time_t stamp_sec,
                               Folder folder) {
  Link(name, target, false, simple_symlink, 0, stamp_sec, folder);
}

void DirectoryListing::HardLink(const std::string& name, const std::string& original,
                                uint64_t inode, time_t stamp_sec, Folder folder) {
  // The target is the original's full key behind a '/', so dir "a/" and original "f" give "/a/f".
  Link(name, "/" + Key(original), false, hardlink_to_file, inode, stamp_sec, folder);
}

void DirectoryListing::Original(const std::string& name, uint64_t inode,
                                const std::vector<std::string>& links, time_t stamp_sec,
                                Folder folder) {
  // The original's own sidefile comes first, then one live back link for each name in links, all
  // with the same stamp.
  Link(name, "", false, hardoriginal_file, inode, stamp_sec, folder);
  for (const std::string& link : links) BackLink(name, link, false, stamp_sec, folder);
}

void DirectoryListing::BackLink(const std::string& original, const std::string& link, bool deleted,
                                time_t stamp_sec, Folder folder) {
  // The back reference names the link by its full key behind a '/', as HardLink names the
  // original.
  const std::string back = "/" + Key(link);
  Keys(BackLinkToStrings(Key(original).c_str(), back.c_str(), deleted, SplitAt(creds_),
                         MaxPath(creds_), Store(folder).Folders(), Stamp(stamp_sec)),
       stamp_sec * 1000);
}

void DirectoryListing::DeletedLink(const std::string& name, time_t stamp_sec, Folder folder) {
  // A deletion is written as a deleted simple link with an empty target and inode 0.
  Link(name, "", true, simple_symlink, 0, stamp_sec, folder);
}

void DirectoryListing::SubdirMarker(const std::string& name, bool positive, uint64_t time_ms,
                                    Folder folder) {
  // The subdirectory's URI ends in '/'; the writer fills both markers, and only the one chosen by
  // positive is listed.
  const CloudUri sub = CloudUri::Parse(bucket_ + "/" + Key(name) + "/").value();
  CloudUriParts positive_marker, negative_marker;
  EncodedDirMarkers(kParser.ParseUri(sub), positive_marker, negative_marker, SplitAt(creds_),
                    Store(folder).Folders());
  Sidefile(KeyOf(positive ? positive_marker : negative_marker), time_ms);
}

void DirectoryListing::OwnMarker(uint64_t time_ms, Folder folder) {
  // The URI of this directory itself; for the root, dir_ is empty and this is "b/".
  const CloudUri dir = CloudUri::Parse(bucket_ + "/" + dir_).value();
  Sidefile(KeyOf(Store(folder).DirectoryMarker(kParser.ParseUri(dir))), time_ms);
}

void DirectoryListing::SyncInfo(uint64_t time_ms, Folder folder) {
  const CloudUri bucket = CloudUri::Parse(bucket_).value();
  // The paths depend on the bucket alone, not on dir_, yet they are listed inside this directory's
  // block.
  Names(Store(folder).SyncInfoPaths(bucket), time_ms);
}

std::string DirectoryListing::Text() const {
  // Text leaves lines_ unchanged, so calling it again gives the same block.
  std::string text = "dir\t" + sidefiles::Escape(dir_) + "\n";
  for (const std::string& line : lines_) text += line + "\n";
  return text + "end\n";
}

}  // namespace listing_test
