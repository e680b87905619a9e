#pragma once

// The planning steps of a directory's conversion, in the order they run.
// Each appends to the plan of the state it is given.

#include <map>
#include <string>

#include "ClientFS/AttributeStoreConversionState.h"

// Asks the separation of the records for the listing times that
// PlanMarkers looks up.
void WatchMarkerKeys(ConversionState& state);
// The views `want` and `qb` of the directory.
void TakeViews(ConversionState& state);
// The attribute records ".qb" lacks or holds differently; returns every ACL
// text a counting entry refers to, under its ".qb" hash.
std::map<std::string, std::string> PlanAttributes(ConversionState& state);
// The ACL records ".qb" lacks among `acls`.
void PlanAcls(ConversionState& state, const std::map<std::string, std::string>& acls);
// Links, back links and deletions of links only ".qb" shows. False, with
// the plan's error set, when a link cannot be written to ".qb".
bool PlanLinks(ConversionState& state);
// The directory's own marker, the sync-info copy at the bucket root and the
// markers of the listed subdirectories.
void PlanMarkers(ConversionState& state);
// Checks the plan by reading the directory as if it were carried out.
void VerifyPlan(ConversionState& state);
// Frees the views once the plan is checked.
void ReleaseViews(ConversionState& state);
