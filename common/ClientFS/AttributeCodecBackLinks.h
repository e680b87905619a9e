#pragma once

// Names of the back links that a hard-link original keeps, one for every
// link that points to it. They are always numbered parts, filed in the same
// link sub-folder as the original's own parts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodecFolders.h"
#include "ClientFS/AttributeCodecLinks.h"

namespace AttributeCodec {

// The part names, in serial order, of the back link from the original
// `originalNameBucketRel` to the link `targetBack`; empty with errno set
// (ENAMETOOLONG, ECOMM, or EINVAL for a `split_at` below MIN_LINK_SPLIT_AT)
// when nothing can be written. A `date_stamp` of 0 means now.
std::vector<std::string> BackLinkToStrings(const char* originalNameBucketRel,
                                           const char* targetBack, bool deleted, size_t split_at,
                                           size_t max_path, const SidefileFolders& folders,
                                           uint64_t date_stamp);

// 0x08 and the target field; the single byte 0x10 for a deletion. Empty
// when the target is longer than a reader accepts. A null target is "".
StringRaw BacklinkToStringRaw(const char* target, bool deleted);

}  // namespace AttributeCodec
