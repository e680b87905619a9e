/*
 * Plans the ".qb" link records of a directory's conversion by comparing the links the wanted view
 * shows with those ".qb" already holds. A differing or missing link is written with its back
 * links. A link only ".qb" shows gets a deletion record. The plan's counters and `to_create` grow
 * as records are added, and the first link that cannot be encoded stops planning with an error.
 */
#include <algorithm>
#include <vector>

#include "ClientFS/AttributeCodecBackLinks.h"
#include "ClientFS/AttributeCodecLinks.h"
#include "ClientFS/AttributeStorePlan.h"

namespace {

using LinkKind = AttributeStore::LinkKind;

// Every type other than the four hard-link kinds is treated as a plain symlink.
LinkKind LinkKindOf(char type) {
  switch (type) {
    case CloudList::TransportRecord::HARDLINK_FILE:
      return LinkKind::HardlinkToFile;
    case CloudList::TransportRecord::HARDLINK_SYMLINK:
      return LinkKind::HardlinkToSymlink;
    case CloudList::TransportRecord::HARDORIGINAL_FILE:
      return LinkKind::OriginalFile;
    case CloudList::TransportRecord::HARDORIGINAL_SYMLINK:
      return LinkKind::OriginalSymlink;
    default:
      return LinkKind::Symlink;
  }
}

// The listing time as a link date stamp, whole seconds only.
AttributeCodec::Time40_8sec DateStamp(const LinkView& link) {
  // Divides by 1000 and shifts by 8, so the low 8 bits are zero: a count of 12345 gives 12, then
  // 12 << 8 = 3072.
  return AttributeCodec::Time40_8sec(link.time.count() / 1000) << 8;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& names) {
  to.insert(to.end(), names.begin(), names.end());
}

}  // namespace

bool PlanLinks(ConversionState& state) {
  const std::map<CloudUri, LinkView> want_links = LinksOf(state.want.symlinks);
  const std::map<CloudUri, LinkView> qb_links = LinksOf(state.qb.symlinks);
  const size_t split_at = SplitAt(state.creds);
  const size_t max_path = MaxPath(state.creds);
  SidefileConversion& plan = state.plan;

  for (const auto& [uri, link] : want_links) {
    const auto in_qb = qb_links.find(uri);
    // A link equal in both views, back links included, needs nothing.
    if (in_qb != qb_links.end() && in_qb->second == link) continue;
    // A link outside the root has no key, which leaves `names` empty and fails the plan below.
    const std::optional<ObjectKey> key = uri.KeyBelow(state.root);
    const AttributeCodec::Time40_8sec stamp = DateStamp(link);
    const std::vector<std::string> names =
        key ? AttributeCodec::SymlinkToStrings(
                  key->c_str(), link.target.c_str(), {}, split_at, max_path, false,
                  CodecLinkType(LinkKindOf(link.type)), link.inode, state.qb_folders, stamp)
            : std::vector<std::string>();
    if (names.empty()) {
      plan.error = "the link " + uri.str() + " can't be written to .qb";
      return false;
    }
    Append(plan.to_create, names);
    ++plan.links;

    // `key` is set here, since an unset key has already returned. std::binary_search needs the
    // ".qb" back links sorted.
    for (const std::string& backref : link.backrefs) {
      // Back links ".qb" already holds are skipped, even when the link itself differs.
      if (in_qb != qb_links.end() && std::binary_search(in_qb->second.backrefs.begin(),
                                                        in_qb->second.backrefs.end(), backref)) {
        continue;
      }
      Append(plan.to_create,
             AttributeCodec::BackLinkToStrings(key->c_str(), backref.c_str(), false, split_at,
                                               max_path, state.qb_folders, stamp));
      ++plan.backlinks;
    }
  }

  // Links that only ".qb" shows are deleted there, stamped now.
  for (const auto& [uri, link] : qb_links) {
    if (want_links.contains(uri)) continue;
    const std::optional<ObjectKey> key = uri.KeyBelow(state.root);
    // Unlike the loop above, a ".qb"-only link outside the root is skipped without an error.
    if (!key) continue;
    // A deletion record has an empty target, inode 0 and stamp 0.
    Append(plan.to_create, AttributeCodec::SymlinkToStrings(
                               key->c_str(), "", {}, split_at, max_path, true,
                               CodecLinkType(LinkKindOf(link.type)), 0, state.qb_folders, 0));
    ++plan.links;
  }
  return true;
}
