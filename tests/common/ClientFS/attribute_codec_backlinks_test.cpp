/*
 * Checks BackLinkToStrings, which encodes a back link from an original entry to a link path as
 * sidefile key names, for both the .qb and the legacy folder layouts. It also checks
 * BacklinkToStringRaw, the payload that those names carry. Fixed expected names catch any change
 * to the encoding. Other cases check that all names of one original share its sub-folder and stay
 * within max_path, and that every failure returns no names and sets errno. All calls use the
 * shared stamp kStamp, so the names are deterministic.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodec.h"
#include "link_test_support.h"

namespace AttributeCodec {
namespace {

using namespace link_test;

// Takes max_path before split_at, while BackLinkToStrings takes them in the opposite order. The
// defaults 1015 and 250 match FolderWriter's.
std::vector<std::string> Back(const std::string& original, const std::string& link, bool deleted,
                              const SidefileFolders& folders, size_t max_path = 1015,
                              size_t split_at = 250) {
  return BackLinkToStrings(original.c_str(), link.c_str(), deleted, split_at, max_path, folders,
                           kStamp);
}

// Expected names computed independently of the codec.
TEST(BackLinkToStrings, OnePartNamesAreFixed) {
  // A deletion's payload is the single byte 0x10 (see BacklinkToStringRaw below), so its name is
  // shorter than the live one, which also carries the target.
  EXPECT_EQ(Back("dir/o", "/dir/x", true, kQb),
            std::vector<std::string>{"dir/.qb/S/ssvhhzovhxwq/1na27552o5cab24aaaadfkpyqbaaaca"});
  EXPECT_EQ(Back("dir/o", "/dir/x", false, kQb),
            std::vector<std::string>{
                "dir/.qb/S/ssvhhzovhxwq/1na27552o5cab24aaaadfkpyqbaaabaaaml3enfzc66aa"});
  EXPECT_EQ(Back("dir/o", "/dir/x", true, kLegacy),
            std::vector<std::string>{"dir/" + Legacy("/S/W<>YX5Zu/0m=\"D|V^tRo6d   &@|sN+9%]")});
  EXPECT_EQ(Back("dir/o", "/dir/x", false, kLegacy),
            std::vector<std::string>{"dir/" +
                                     Legacy("/S/W<>YX5Zu/0m=\"D|V^tRo6d   &@|sN+9\"n ;f`4T,=xG")});
}

// A max_path of 90 and a split_at of 20 force the 200-character target and the 300-character
// symlink target into several parts. Each part name must still start with the original's
// sub-folder and stay within 90 characters.
TEST(BackLinkToStrings, ShareTheOriginalsSubfolderAndDifferByTarget) {
  for (const SidefileFolders& folders : {kQb, kLegacy}) {
    SCOPED_TRACE(folders.name);
    const std::string subfolder = "d/" + std::string(folders.name) + "/S/" +
                                  EncodedHashPrefixNameOnly("o", folders.WriteAlphabet()) + "/";
    std::vector<std::string> names = Back("d/o", "/d/a", false, folders, 90, 20);
    const std::vector<std::string> other =
        Back("d/o", "/d/" + std::string(200, 'b'), false, folders, 90, 20);
    // Checks that the long target really was split, so the prefix check covers part names.
    ASSERT_GT(other.size(), 1u);
    for (const std::string& name : other)
      EXPECT_EQ(std::count(names.begin(), names.end(), name), 0);
    Append(names, other);
    Append(names, SymlinkToStrings("d/o", std::string(300, 't').c_str(),
                                   CommonCacheMetadataMap_Attributes(), 20, 90, false,
                                   hardoriginal_file, 1, folders, kStamp));
    for (const std::string& name : names) {
      if (name.ends_with(".S")) continue;  // the original's stub
      EXPECT_EQ(name.rfind(subfolder, 0), 0u) << name;
      EXPECT_LE(name.size(), 90u);
    }
  }
}

TEST(BackLinkToStrings, FailuresSetErrnoAsDocumented) {
  struct Case {
    const char* what;
    std::string target;
    size_t qbMaxPath;
    size_t legacyMaxPath;
    size_t split_at;
    int expected_errno;
  };
  const std::vector<Case> cases = {
      {"folder path longer than max_path", "/d/x", 8, 10, 250, ENAMETOOLONG},
      {"room equal to the first header", "/d/x", 50, 42, 250, ENAMETOOLONG},
      {"target longer than a reader accepts", std::string(0x4000, 't'), 1015, 1015, 250, ECOMM},
      {"split_at 0", "/d/x", 1015, 1015, 0, EINVAL},
      {"split_at 19", "/d/x", 1015, 1015, 19, EINVAL},
  };
  for (const SidefileFolders& folders : {kQb, kLegacy}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(folders.name) + " " + c.what);
      // Picks the limit for the layout under test, since a single number cannot sit at both
      // headers' edges.
      const size_t max_path = folders.IsQb() ? c.qbMaxPath : c.legacyMaxPath;
      errno = 0;
      EXPECT_TRUE(Back("d/o", c.target, false, folders, max_path, c.split_at).empty());
      EXPECT_EQ(errno, c.expected_errno);
    }
  }
  // One character more than the header leaves room for a part.
  EXPECT_FALSE(Back("d/o", "/d/x", true, kQb, 51).empty());
  EXPECT_FALSE(Back("d/o", "/d/x", true, kLegacy, 43).empty());
  // 0x3FFF characters is accepted, one less than the 0x4000 that fails with ECOMM.
  EXPECT_FALSE(Back("d/o", std::string(0x3FFF, 't'), false, kQb).empty());
}

// A live payload is 0x08, a two-byte big-endian length, then the target bytes. A deletion is 0x10
// alone. A null target is written like an empty one, and the names built from it match those for
// "".
TEST(BacklinkToStringRaw, IsTypeAndTargetField) {
  EXPECT_EQ(BacklinkToStringRaw("/a", false), (StringRaw{0x08, 0, 2, '/', 'a'}));
  EXPECT_EQ(BacklinkToStringRaw("/a", true), (StringRaw{0x10}));
  EXPECT_EQ(BacklinkToStringRaw(nullptr, false), (StringRaw{0x08, 0, 0}));
  EXPECT_EQ(BackLinkToStrings("d/o", nullptr, false, 250, 1015, kQb, kStamp),
            Back("d/o", "", false, kQb));
}

}  // namespace
}  // namespace AttributeCodec
