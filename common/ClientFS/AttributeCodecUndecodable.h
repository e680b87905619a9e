#pragma once

// Payloads that are whole but do not read. Readers skip them and read the
// directory as if they were not there, so a caller about to replace a
// folder's sidefiles must know of them before it deletes anything.

#include <set>
#include <string_view>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

namespace AttributeCodec {

// The parts of every payload among `records` (one directory's sidefiles,
// read in `folders`) whose parts are all listed but which does not decode:
// a directory or partial consolidation that joins and matches its payload
// hash, an ACL payload whose parts run from 0 without a gap, a split link or
// back link whose parts are complete. Payloads with parts missing are not
// reported: they read as they always have.
std::set<CloudUri> UndecodablePayloadParts(const CloudList::TransportRecordList& records,
                                           const SidefileFolders& folders);

// Whether the check looks at a record whose first reserved folder, the one
// it reads in, is `folder` (FirstReserved): the consolidations, ACLs and
// links. A caller that walks the records anyway picks them with this.
inline bool LookedAtForDecoding(const FolderInPath& folder) {
  const std::string_view below = folder.below;
  return below.starts_with("M/") || below.starts_with("P/") || below.starts_with("A/") ||
         InLinkSubfolder(folder);
}
// UndecodablePayloadParts of records that LookedAtForDecoding picked.
std::set<CloudUri> UndecodableAmong(const CloudList::TransportRecordList& looked_at,
                                    const SidefileFolders& folders);

// Whether the readers of `folders` take nothing from a sidefile whose name
// below the folder is `name`: no attribute, ACL, link or marker reader
// looks at it (a foreign name, or a payload name without a part name), or
// its part name does not read. Links, markers and directory consolidations
// are their readers' to judge, and so is the sync-info object.
bool ReadsAsNothing(std::string_view name, const SidefileFolders& folders);

}  // namespace AttributeCodec
