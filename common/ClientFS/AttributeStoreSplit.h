#pragma once

// Shared by the stores that read both sidefile folders.

#include <utility>

#include "ClientFS/TransportRecord.h"

// A directory's sidefile records split into the legacy folder's (first) and
// ".qb"'s (second), each in input order. A record in neither folder counts
// as legacy.
std::pair<CloudList::TransportRecordList, CloudList::TransportRecordList> SplitByFolder(
    const CloudList::TransportRecordList& records);
