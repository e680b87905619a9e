/*
 * Builds what a client reads from a directory through a store, and finds the first way two such
 * readings differ. ViewThrough lets the store parse records into attributes, ACLs and links.
 * Difference and FlatDifference both run the template DifferenceOf, which reaches map-held or flat
 * records only through overloads picked by the element type. It checks that each entry of `want`
 * that gives attributes reads the same in `got`, ACLs included. It then checks that `got` gives
 * attributes nowhere `want` does not, and that the links match by URI.
 */
#include "ClientFS/AttributeStoreViews.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

namespace {

// HasAttributes treats a hash as no hash only when it has exactly this many bytes, all zero.
constexpr size_t kRecordHashSize = 16;

// timespec has no comparison of its own; as a tuple it compares seconds first, then nanoseconds.
auto TimeKey(const timespec& time) {
  return std::make_tuple(time.tv_sec, time.tv_nsec);
}

LinkView ViewOfLink(const CloudList::TransportRecord& record) {
  LinkView view;
  view.type = record.GetType();
  // Only symlink records carry a target and only hard-link records carry back references; any
  // other record keeps both empty.
  if (const auto* symlink = dynamic_cast<const CloudList::TransportRecordSymlink*>(&record)) {
    view.target = symlink->target();
  }
  view.inode = record.GetHardInode();
  if (const auto* hardlink = dynamic_cast<const CloudList::TransportRecordHardLink*>(&record)) {
    view.backrefs = hardlink->GetBackRefs();
    // Sorted so that two records listing the same back references in another order compare equal.
    std::sort(view.backrefs.begin(), view.backrefs.end());
  }
  view.time = record.GetTimestampMs();
  return view;
}

}  // namespace

const ConversionStores& TheConversionStores() {
  // A function-local static: built once, on the first call, then shared by every caller.
  static const ConversionStores stores;
  return stores;
}

SidefileView ViewThrough(const AttributeStore& store, const IParseUri& uri_parser,
                         const CloudUri& dir, const CloudList::TransportRecordList& objects,
                         const CloudList::TransportRecordList& records) {
  SidefileView view;
  view.attrs = store.ParseAttributes(uri_parser, records, objects, view.acls, view.symlinks, dir);
  return view;
}

std::string HashText(const std::string& hash) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(hash.size() * 2);
  for (const char c : hash) {
    const auto byte = static_cast<unsigned char>(c);
    // Each byte becomes two digits, high nibble first: a byte 0x3F gives "3f", so a 16-byte hash
    // gives 32 characters.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::string AclOf(const SidefileView& view, const std::string& hash) {
  if (hash.empty()) return "";
  const auto found = view.acls.find(hash);
  // The "acl " and "hash " prefixes keep a known ACL text from ever equalling a bare hash; an
  // empty hash gives an empty string.
  if (found != view.acls.end()) return "acl " + found->second;
  return "hash " + hash;
}

std::map<CloudUri, LinkView> LinksOf(const CloudList::TransportRecordList& symlinks) {
  std::map<CloudUri, LinkView> links;
  for (const CloudList::TransportRecordPtr& record : symlinks) {
    links.insert_or_assign(record->Uri(), ViewOfLink(*record));
  }
  return links;
}

bool HasAttributes(const std::string& hash, const CommonCacheMetadataMap_Attributes& attr) {
  const bool zero_hash = hash.size() == kRecordHashSize &&
                         std::all_of(hash.begin(), hash.end(), [](char c) { return c == 0; });
  // A zero mask marks a deletion, so such an entry gives no attributes whatever its hash.
  return attr.mask != 0 && !zero_hash;
}

bool HasAttributes(const AttributeCodec::FoldedRecord& record) {
  return record.mask != 0 && record.hash != AttributeCodec::Hash128();
}

bool SameAttributes(const CommonCacheMetadataMap_Attributes& a,
                    const CommonCacheMetadataMap_Attributes& b) {
  const auto fields = [](const CommonCacheMetadataMap_Attributes& r) {
    // Only the access bits of the mode are compared, so file-type bits never make two records
    // differ.
    return std::make_tuple(r.mask, r.timestamp_nsec,
                           r.attribs.st_mode & SpDir_AttrFields::S_ACCESSBITS, r.attribs.st_uid,
                           r.attribs.st_gid, r.stored_uid, r.stored_gid, TimeKey(r.attribs.st_mtim),
                           TimeKey(r.attribs.st_ctim), r.location_id);
  };
  return fields(a) == fields(b);
}

bool SameAttributes(const AttributeCodec::FoldedRecord& a, const AttributeCodec::FoldedRecord& b) {
  const auto fields = [](const AttributeCodec::FoldedRecord& r) {
    return std::make_tuple(r.mask, r.timestamp_nsec, r.mode & SpDir_AttrFields::S_ACCESSBITS, r.uid,
                           r.gid, TimeKey(r.mtime), TimeKey(r.ctime), r.location_id);
  };
  return fields(a) == fields(b);
}

namespace {

// The two kinds of view differ only in how they hold their records.
using MapEntry = AttributeStore::AttributeMap::value_type;

const std::string& HashOf(const MapEntry& entry) {
  return entry.first;
}
const AttributeCodec::Hash128& HashOf(const AttributeCodec::FoldedRecord& record) {
  return record.hash;
}
const CommonCacheMetadataMap_Attributes& RecordOf(const MapEntry& entry) {
  return entry.second;
}
const AttributeCodec::FoldedRecord& RecordOf(const AttributeCodec::FoldedRecord& record) {
  return record;
}
bool Counts(const std::string& hash, const CommonCacheMetadataMap_Attributes& attr) {
  return HasAttributes(hash, attr);
}
bool Counts(const AttributeCodec::Hash128&, const AttributeCodec::FoldedRecord& record) {
  return HasAttributes(record);
}
// Looks a map's hashes up one by one.
class MapFinder {
 public:
  explicit MapFinder(const AttributeStore::AttributeMap& attrs) : attrs_(attrs) {}
  const CommonCacheMetadataMap_Attributes* operator()(const std::string& hash) const {
    const auto found = attrs_.find(hash);
    return found == attrs_.end() ? nullptr : &found->second;
  }

 private:
  const AttributeStore::AttributeMap& attrs_;
};

// Looks flat records up in ascending order of their hashes, the order in
// which Difference walks the other view: one pass over both.
class FlatFinder {
 public:
  explicit FlatFinder(const AttributeCodec::FoldedRecords& attrs)
      : next_(attrs.begin()), end_(attrs.end()) {}
  // Calls must come in ascending hash order over records sorted by hash, since the finder only
  // moves forward. With records hashed a, c, e, a call for b steps past a to c and returns null. A
  // later call for c then returns c without searching again.
  const AttributeCodec::FoldedRecord* operator()(const AttributeCodec::Hash128& hash) {
    while (next_ != end_ && next_->hash < hash) ++next_;
    return next_ != end_ && next_->hash == hash ? &*next_ : nullptr;
  }

 private:
  AttributeCodec::FoldedRecords::const_iterator next_;
  AttributeCodec::FoldedRecords::const_iterator end_;
};

MapFinder FinderOf(const AttributeStore::AttributeMap& attrs) {
  return MapFinder(attrs);
}
FlatFinder FinderOf(const AttributeCodec::FoldedRecords& attrs) {
  return FlatFinder(attrs);
}
std::string TextOf(const std::string& hash) {
  return HashText(hash);
}
std::string TextOf(const AttributeCodec::Hash128& hash) {
  return HashText(hash.to_string());
}
// The file ACL hash, then the default ACL hash.
std::array<std::string, 2> AclHashesOf(const CommonCacheMetadataMap_Attributes& attr) {
  return {attr.acl_hash, attr.default_acl_hash};
}
std::array<std::string, 2> AclHashesOf(const AttributeCodec::FoldedRecord& record) {
  return {record.AclHash(), record.DefaultAclHash()};
}

// AclOf without building its text: (kind, text or hash bytes).
std::pair<int, std::string_view> ComparableAcl(const std::map<std::string, std::string>& acls,
                                               const std::string& hash) {
  // Kinds 0, 1 and 2 stand for no ACL, an ACL whose text the view holds, and a hash without text;
  // comparing (kind, bytes) pairs answers as comparing AclOf's strings would.
  if (hash.empty()) return {0, {}};
  const auto found = acls.find(hash);
  // The view points into the map or into the caller's hash string; DifferenceOf keeps both alive
  // while it compares.
  if (found != acls.end()) return {1, found->second};
  return {2, hash};
}

template <typename View>
std::string DifferenceOf(const View& want, const View& got) {
  auto find_in_got = FinderOf(got.attrs);
  for (const auto& element : want.attrs) {
    const auto& hash = HashOf(element);
    const auto& attr = RecordOf(element);
    // Entries that give no attributes, such as deletions or zero hashes, need no match in `got`.
    if (!Counts(hash, attr)) continue;
    const auto* found = find_in_got(hash);
    if (found == nullptr || !SameAttributes(attr, *found)) {
      return "the attributes of the entry with hash " + TextOf(hash) + " differ";
    }
    const std::array<std::string, 2> wanted = AclHashesOf(attr);
    const std::array<std::string, 2> held = AclHashesOf(*found);
    for (size_t k = 0; k < wanted.size(); ++k) {
      if (ComparableAcl(want.acls, wanted[k]) != ComparableAcl(got.acls, held[k])) {
        return "an ACL of the entry with hash " + TextOf(hash) + " differs";
      }
    }
  }
  // The reverse pass: an entry with attributes in `got` must have them in `want` too; the first
  // pass already compared the fields of those it found.
  auto find_in_want = FinderOf(want.attrs);
  for (const auto& element : got.attrs) {
    const auto& hash = HashOf(element);
    if (!Counts(hash, RecordOf(element))) continue;
    const auto* found = find_in_want(hash);
    if (found == nullptr || !Counts(hash, *found)) {
      return "the entry with hash " + TextOf(hash) + " has attributes it should not";
    }
  }
  // Links are compared last and whole, by URI, type, target, inode and back references; their
  // times are not.
  if (LinksOf(want.symlinks) != LinksOf(got.symlinks)) return "the links differ";
  return "";
}

}  // namespace

std::string Difference(const SidefileView& want, const SidefileView& got) {
  return DifferenceOf(want, got);
}

std::string FlatDifference(const FlatView& want, const FlatView& got) {
  return DifferenceOf(want, got);
}
