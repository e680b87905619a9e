// Writes bucket listings for tamo-sidefiles with the project's own sidefile
// writers:
//   generate-listing DIRS ENTRIES   DIRS directories of ENTRIES files each
//   generate-listing --sample       the small listing of examples/
// Every generated entry has a legacy single-attribute sidefile; some share
// an ACL, some are links, a tenth of each directory sits in a directory
// consolidation, and the root lists markers and the sync-info object.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SidefileListing.h"

namespace {

using listing_test::DirectoryListing;
using listing_test::EntryAttributes;
using listing_test::Folder;
using listing_test::NamedAttributes;

// kWritten is the attribute write time in seconds; kListedMs, the listing time in milliseconds,
// lies 28,283 seconds after it.
constexpr time_t kWritten = 1717171717;
constexpr uint64_t kListedMs = 1717200000000;

// Writes exactly text.size() bytes and adds no newline, so each listing keeps its own line
// endings.
void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// uid cycles through 1000 to 1006, every third entry gets mode 0640, mtime lies 0 to 999 seconds
// before kWritten, and every tenth entry (i = 0, 10, 20, …) gets the same ACL text.
EntryAttributes Attributes(size_t i) {
  EntryAttributes attributes;
  attributes.uid = 1000 + uint32_t(i % 7);
  attributes.mode = i % 3 == 0 ? 0640 : 0644;
  attributes.mtime_sec = kWritten - time_t(i % 1000);
  if (i % 10 == 0) attributes.acl = "user::rw-,group::r--,group:staff:rw-,mask::rw-,other::---";
  return attributes;
}

std::string Directory(const std::string& dir, size_t entries) {
  DirectoryListing d("s3://bench", dir);
  std::vector<NamedAttributes> consolidated;
  for (size_t i = 0; i < entries; ++i) {
    const std::string name = "file-" + std::to_string(i);
    d.File(name, kListedMs);
    // Entries 5, 15, 25, … go into the consolidation and get no single sidefile, so ACL entries (i
    // % 10 == 0) are always written as singles.
    if (i % 10 == 5) {
      consolidated.push_back({name, Attributes(i)});
    } else {
      // Write times alternate between kWritten and kWritten + 1 from one entry to the next.
      d.Single(name, Attributes(i), kWritten + time_t(i % 2));
    }
    if (i % 100 == 1) d.Symlink("link-" + std::to_string(i), name, kWritten);
    // For i = 2, 502, 1002, …, the hard link is listed as a file first, then the original records
    // i as the shared link number and the hard link names the original with the same number.
    if (i % 500 == 2) {
      d.File("hard-" + std::to_string(i), kListedMs);
      d.Original(name, i, {"hard-" + std::to_string(i)}, kWritten);
      d.HardLink("hard-" + std::to_string(i), name, i, kWritten);
    }
  }
  // With five entries or fewer no index has i % 10 == 5, so no consolidation is written; otherwise
  // it is dated an hour before kWritten.
  if (!consolidated.empty()) d.Consolidation(consolidated, kWritten - 3600);
  d.OwnMarker(kListedMs);
  return d.Text();
}

void Generate(size_t dirs, size_t entries) {
  Print(listing_test::BucketLine("s3://bench"));
  DirectoryListing root("s3://bench", "");
  for (size_t k = 0; k < dirs; ++k) {
    const std::string name = "dir-" + std::to_string(k);
    root.Subdir(name, kListedMs);
    // Every fiftieth directory (k = 49, 99, …) gets a marker with false.
    root.SubdirMarker(name, k % 50 != 49, kListedMs);
  }
  root.SyncInfo(kListedMs);
  Print(root.Text());
  // The root listing comes first, then each directory in order, all with the same entry count.
  for (size_t k = 0; k < dirs; ++k) Print(Directory("dir-" + std::to_string(k) + "/", entries));
}

void Sample() {
  Print(listing_test::BucketLine("s3://media-archive"));
  DirectoryListing root("s3://media-archive", "");
  root.Subdir("projects", 1717171717000);
  root.Subdir("photos", 1717171718000);
  root.File("README.txt", 1717171719000);
  EntryAttributes readme;
  readme.uid = 1000;
  readme.gid = 100;
  readme.mtime_sec = 1717171000;
  root.Single("README.txt", readme, kWritten);
  root.SubdirMarker("projects", true, 1717171721000);
  root.SubdirMarker("photos", true, 1717171721000);
  root.SyncInfo(1717171722000);
  Print(root.Text());

  DirectoryListing projects("s3://media-archive", "projects/");
  projects.File("plan.md", 1717172000000);
  projects.File("budget.ods", 1717172001000);
  projects.Subdir("2024", 1717172002000);
  EntryAttributes shared;
  shared.uid = 1001;
  shared.gid = 100;
  shared.mode = 0660;
  shared.acl = "user::rw-,group::rw-,group:finance:r--,mask::rw-,other::---";
  // Both files share one attribute set in a single partial write.
  projects.Partial({{"plan.md", shared}, {"budget.ods", shared}}, kWritten + 10);
  projects.SubdirMarker("2024", true, 1717172004000);
  projects.OwnMarker(1717172005000);
  Print(projects.Text());

  DirectoryListing year("s3://media-archive", "projects/2024/");
  year.File("q1 report.pdf", 1717173000000);
  // A name with a space and one with a TAB, the character that separates a listing's fields.
  year.File("notes\ttabbed.txt", 1717173001000);
  Print(year.Text());

  DirectoryListing photos("s3://media-archive", "photos/");
  photos.File("beach.jpg", 1717174000000);
  photos.File("beach-copy.jpg", 1717174000000);
  photos.Single("beach.jpg", readme, kWritten + 20);
  photos.Symlink("latest.jpg", "beach.jpg", kWritten + 30);
  // The number 77 in both calls ties the hard link to its original.
  photos.Original("beach.jpg", 77, {"beach-copy.jpg"}, kWritten + 30);
  photos.HardLink("beach-copy.jpg", "beach.jpg", 77, kWritten + 30);
  Print(photos.Text());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--sample") {
    Sample();
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: generate-listing DIRS ENTRIES | --sample\n");
    return 2;
  }
  // strtoull gives 0 for non-numeric text, so bad counts yield just the bucket line and a root
  // listing with its sync info.
  Generate(std::strtoull(argv[1], nullptr, 10), std::strtoull(argv[2], nullptr, 10));
  return 0;
}
