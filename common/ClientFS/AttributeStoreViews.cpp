#include "ClientFS/AttributeStoreViews.h"

#include <algorithm>
#include <tuple>

namespace {

constexpr size_t kRecordHashSize = 16;

auto TimeKey(const timespec& time) {
  return std::make_tuple(time.tv_sec, time.tv_nsec);
}

LinkView ViewOfLink(const CloudList::TransportRecord& record) {
  LinkView view;
  view.type = record.GetType();
  if (const auto* symlink = dynamic_cast<const CloudList::TransportRecordSymlink*>(&record)) {
    view.target = symlink->target();
  }
  view.inode = record.GetHardInode();
  if (const auto* hardlink = dynamic_cast<const CloudList::TransportRecordHardLink*>(&record)) {
    view.backrefs = hardlink->GetBackRefs();
    std::sort(view.backrefs.begin(), view.backrefs.end());
  }
  view.time = record.GetTimestampMs();
  return view;
}

}  // namespace

const ConversionStores& TheConversionStores() {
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
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::string AclOf(const SidefileView& view, const std::string& hash) {
  if (hash.empty()) return "";
  const auto found = view.acls.find(hash);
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
  return attr.mask != 0 && !zero_hash;
}

bool SameAttributes(const CommonCacheMetadataMap_Attributes& a,
                    const CommonCacheMetadataMap_Attributes& b) {
  const auto fields = [](const CommonCacheMetadataMap_Attributes& r) {
    return std::make_tuple(r.mask, r.timestamp_nsec,
                           r.attribs.st_mode & SpDir_AttrFields::S_ACCESSBITS, r.attribs.st_uid,
                           r.attribs.st_gid, r.stored_uid, r.stored_gid, TimeKey(r.attribs.st_mtim),
                           TimeKey(r.attribs.st_ctim), r.location_id);
  };
  return fields(a) == fields(b);
}

std::string Difference(const SidefileView& want, const SidefileView& got) {
  for (const auto& [hash, attr] : want.attrs) {
    if (!HasAttributes(hash, attr)) continue;
    const auto found = got.attrs.find(hash);
    if (found == got.attrs.end() || !SameAttributes(attr, found->second)) {
      return "the attributes of the entry with hash " + HashText(hash) + " differ";
    }
    if (AclOf(want, attr.acl_hash) != AclOf(got, found->second.acl_hash) ||
        AclOf(want, attr.default_acl_hash) != AclOf(got, found->second.default_acl_hash)) {
      return "an ACL of the entry with hash " + HashText(hash) + " differs";
    }
  }
  for (const auto& [hash, attr] : got.attrs) {
    if (!HasAttributes(hash, attr)) continue;
    const auto found = want.attrs.find(hash);
    if (found == want.attrs.end() || !HasAttributes(hash, found->second)) {
      return "the entry with hash " + HashText(hash) + " has attributes it should not";
    }
  }
  if (LinksOf(want.symlinks) != LinksOf(got.symlinks)) return "the links differ";
  return "";
}
