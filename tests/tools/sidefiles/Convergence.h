#pragma once

// Carrying out the plans of tamo-sidefiles on the listing they were made
// from, to check that a plan is complete: planned again, the directory is
// done, and ".qb" alone reads as both folders read before.

#include <string>
#include <utility>
#include <vector>

#include "ClientFS/AttributeStoreViews.h"

namespace sidefiles_test {

// One directory's plan, keys unescaped.
struct PlanBlock {
  std::string dir;
  std::vector<std::string> create;
  std::vector<std::pair<std::string, std::string>> copy;
  std::vector<std::string> legacy;
  std::string count;   // the five numbers, TAB-separated
  std::string status;  // "done", "todo" or "error\t" + text
};

std::vector<PlanBlock> ParsePlan(const std::string& out);

// The listing with every "todo" plan of `plan` carried out: created keys and
// copy targets are listed as sidefiles of their directory, timed now.
std::string CarryOut(const std::string& listing, const std::vector<PlanBlock>& plan);

// What the ".qb" folder of directory `dir` alone reads once the "todo"
// plans of `plan` are carried out on `listing`.
SidefileView QbViewAfter(const std::string& listing, const std::vector<PlanBlock>& plan,
                         const std::string& dir);

// The links of the directory `dir` of `listing` as a client reads them
// through both folders, one line per link: its URI, type, target, inode
// and back references.
std::vector<std::string> LinksRead(const std::string& listing, const std::string& dir);

// Plans `listing`, carries the plans out, plans again and checks every
// directory that was "todo": it is "done" with the same legacy lines, its
// ".qb" folder alone reads the attributes, ACL texts and links that both
// folders gave, and it holds the markers and the sync-info object the
// legacy folder held. Returns the plans of the first run.
std::vector<PlanBlock> ExpectConverges(const std::string& listing,
                                       const std::vector<std::string>& args = {});

}  // namespace sidefiles_test
