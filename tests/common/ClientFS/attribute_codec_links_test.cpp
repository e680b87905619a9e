/*
 * Checks the symlink side of AttributeCodec against fixed expectations for both the ".qb" and the
 * legacy folder layouts. It covers how QbLinkName inserts its marks, which names SymlinkToStrings
 * gives for whole, split and deleted links, the errno each refusal leaves, and the raw byte record
 * from SymlinkToStringRaw. Every SymlinkToStrings call goes through Link, so a case states only
 * what differs from the defaults. The last tests check how GetSymlinkSubdirSelect rewrites a
 * listing request, and which part of a name GenerateSymlinkHashFromName hashes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "ClientFS/AttributeCodec.h"
#include "link_test_support.h"

namespace AttributeCodec {
namespace {

using namespace link_test;

// Fills in empty attributes and kStamp. Link takes max_path before split_at, but SymlinkToStrings
// takes split_at first, so the two swap places on the way through. An empty result marks a
// refusal.
std::vector<std::string> Link(const std::string& path, const std::string& target,
                              const SidefileFolders& folders, size_t max_path = 1015,
                              size_t split_at = 250, SymlinkType type = simple_symlink,
                              uint64_t inode = 0, bool deleted = false) {
  return SymlinkToStrings(path.c_str(), target.c_str(), CommonCacheMetadataMap_Attributes(),
                          split_at, max_path, deleted, type, inode, folders, kStamp);
}

TEST(QbLinkName, InsertsEightMarksAfterEvery18Characters) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // The mark is the two characters "/8", and it goes only between groups, never after a last full
  // group. For example, 12 bytes give 20 characters, which is 18, then "/8", then 2 more, for 22
  // in all. 23 bytes give 38 characters plus two marks, for 42.
  const std::vector<Case> cases = {
      {"x", "pa"},
      {"", ""},
      // 11 bytes encode to 18 characters: no mark.
      {std::string(11, 'z'), "pj5hu6t2pj5hu6t2pi"},
      // 12 bytes encode to 20 characters: one mark after the 18th.
      {std::string(12, 'z'), "pj5hu6t2pj5hu6t2pj/85a"},
      // 23 bytes encode to 38 characters: marks after 18 and 36.
      {std::string(23, 'z'), "pj5hu6t2pj5hu6t2pj/85hu6t2pj5hu6t2pj5h/8ua"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QbLinkName(c.name), c.expected);
  }
  // One byte already takes two characters, so sizes are not a plain multiple of the byte count.
  EXPECT_EQ(QbLinkNameSize(1), 2u);
  EXPECT_EQ(QbLinkNameSize(12), 22u);
  // Runs every length up to 79 bytes, so lengths that end exactly on a group of 18 are compared
  // with the real output too.
  for (size_t bytes = 0; bytes < 80; ++bytes) {
    EXPECT_EQ(QbLinkNameSize(bytes), QbLinkName(std::string(bytes, '\x7f')).size()) << bytes;
  }
}

// Expected names computed independently of the codec (RFC 4648 base32 and a
// separate Base91 encoder).
TEST(SymlinkToStrings, WholeLinksAndDeletionsHaveFixedNames) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::string expected;
  };
  // The hard link case shows its inode 0x1122334455667788 carried into the name. The "d/x" case
  // shows the side folder placed inside the link's own directory. Deletions carry ".D" where whole
  // links carry nothing.
  const std::vector<Case> cases = {
      {"qb link", Link("x", "abc", kQb), ".qb/S/pa/2absvh4iaqaaqaa3bmjrq"},
      {"legacy link", Link("x", "abc", kLegacy), Legacy("/S/x/b ,_zhx8Q%]\"EB0(K")},
      {"qb hard link", Link("d/x", "abc", kQb, 1015, 250, hardlink_to_file, 0x1122334455667788),
       "d/.qb/S/pa/2absvh4iaqabbcirtirkwm54iaabwcytd"},
      {"qb deletion", Link("x", "", kQb, 1015, 250, simple_symlink, 0, true),
       ".qb/S/pa/2.Dabsvh4iaqa"},
      {"legacy deletion", Link("x", "", kLegacy, 1015, 250, simple_symlink, 0, true),
       Legacy("/S/x/b.D ,_zhx8Q")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every one of these must give exactly one name, with no extra parts.
    EXPECT_EQ(c.names, std::vector<std::string>{c.expected});
  }
}

// At max_path 60 the 40-byte target does not fit in one name. The result is a stub ending in ".S"
// under the link's own name, followed by parts under the 12-character hashed sub-folder, which has
// the same length as a Base32 hash prefix.
TEST(SymlinkToStrings, SplitLinkHasFixedNames) {
  const std::string target(40, 'a');
  EXPECT_EQ(Link("x", target, kQb, 60),
            (std::vector<std::string>{
                ".qb/S/pa/2.S",
                ".qb/S/hlt5qbpwpcng/3i4i3jb7qaaqamvj7caeaaaaqakdbmfqwcylbmfqw",
                ".qb/S/hlt5qbpwpcng/3i4i3jb7qcacylbmfqwcylbmfqwcylbmfqwcylbmf",
                ".qb/S/hlt5qbpwpcng/3i4i3jb7qeaqwcylbmfqwcylbmfqwcyia",
            }));
  // The legacy layout hashes with Base91, which needs fewer characters, so it ends with one part
  // fewer than ".qb".
  EXPECT_EQ(Link("x", target, kLegacy, 60),
            (std::vector<std::string>{
                Legacy("/S/x/b.S"),
                Legacy("/S/6d|;(F74/B^MsTmt{5 C$L?$P)    +9[lb,'ihOB&#tE81SQzb,"),
                Legacy("/S/6d|;(F74/B^MsTmt{6'ihOB&#tE81SQzb,'ihOB&#tE81SQzP!"),
            }));
  // Every part lies in the hashed sub-folder of the link's name.
  for (const SidefileFolders& folders : {kQb, kLegacy}) {
    // The sub-folder hash comes from the last component "x" alone, so "dir/x" must use the same
    // folder name as plain "x".
    const std::string subfolder = EncodedHashPrefixNameOnly("x", folders.WriteAlphabet());
    // 64 is the 60 above plus the four bytes of "dir/", so the split shape stays comparable.
    const std::vector<std::string> names = Link("dir/x", target, folders, 64);
    ASSERT_GE(names.size(), 2u);
    for (size_t i = 1; i < names.size(); ++i) {
      // rfind at position 0 is a prefix check. Index 0 is skipped because the stub is not in the
      // hashed sub-folder.
      EXPECT_EQ(names[i].rfind("dir/" + std::string(folders.name) + "/S/" + subfolder + "/", 0), 0u)
          << names[i];
    }
  }
}

// Each case must give an empty result and one exact errno. A target of 0x4000 bytes gives ECOMM,
// while 0x3FFF is still written at the end. A split_at of 19 or less gives EINVAL, as do empty,
// "." and ".." link names.
TEST(SymlinkToStrings, FailuresSetErrnoAsDocumented) {
  struct Case {
    const char* what;
    std::string path;
    std::string target;
    size_t max_path;  // for ".qb"; the legacy folder name is two bytes longer
    size_t split_at;
    int expected_errno;
  };
  const std::string longTarget(40, 'a');
  const std::vector<Case> cases = {
      {"folder path longer than max_path", std::string(30, 'd') + "/x", "abc", 32, 250,
       ENAMETOOLONG},
      {"no room for the hashed sub-folder", "x", longTarget, 23, 250, ENAMETOOLONG},
      {"no room for the first part header", "x", longTarget, 31, 250, ENAMETOOLONG},
      {"target longer than a reader accepts", "x", std::string(0x4000, 't'), 1015, 250, ECOMM},
      {"split_at 0", "x", "abc", 1015, 0, EINVAL},
      {"split_at 1", "x", "abc", 1015, 1, EINVAL},
      {"split_at 19", "x", "abc", 1015, 19, EINVAL},
      {"empty link name", "dir/", "abc", 1015, 250, EINVAL},
      {"link name .", "dir/.", "abc", 1015, 250, EINVAL},
      {"link name ..", "..", "abc", 1015, 250, EINVAL},
  };
  for (const SidefileFolders& folders : {kQb, kLegacy}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(folders.name) + " " + c.what);
      // Clears errno so that a value left over from an earlier case cannot satisfy the check.
      errno = 0;
      // Adds the legacy folder's extra two bytes, so both layouts hit the same limit.
      const size_t max_path = c.max_path + (folders.IsQb() ? 0 : 2);
      EXPECT_TRUE(Link(c.path, c.target, folders, max_path, c.split_at).empty());
      EXPECT_EQ(errno, c.expected_errno);
    }
  }
  // The longest target a reader accepts is still written.
  EXPECT_FALSE(Link("x", std::string(0x3FFF, 't'), kQb).empty());
}

TEST(SymlinkToStrings, NullTargetIsTheEmptyTarget) {
  // A null target must give the same names as an empty one.
  EXPECT_EQ(SymlinkToStrings("x", nullptr, CommonCacheMetadataMap_Attributes(), 250, 1015, false,
                             simple_symlink, 0, kQb, kStamp),
            Link("x", "", kQb));
  // The record for a null target is the simple-symlink record with a two-byte length of zero and
  // no target bytes.
  EXPECT_EQ(
      SymlinkToStringRaw(nullptr, CommonCacheMetadataMap_Attributes(), simple_symlink, 0, false),
      (StringRaw{0, 1, 0, 0}));
}

TEST(SymlinkToStrings, WholeFormOnlyWhenTheReaderCanDecodeIt) {
  // 9 bytes of fields plus the target: 4096 bytes is the reader's limit.
  EXPECT_EQ(Link("x", std::string(4087, 't'), kQb, 20000).size(), 1u);
  // max_path 20000 is large enough that only the reader's limit forces this split.
  const std::vector<std::string> split = Link("x", std::string(4088, 't'), kQb, 20000);
  ASSERT_GT(split.size(), 1u);
  EXPECT_EQ(split.front(), ".qb/S/pa/2.S");
}

TEST(SymlinkToStringRaw, CarriesTheInodeOfHardLinksOnly) {
  const CommonCacheMetadataMap_Attributes none;
  // For a hard link the record holds the inode as eight big-endian bytes after the first two
  // bytes. The two-byte length 0,2 and the target follow.
  EXPECT_EQ(SymlinkToStringRaw("ab", none, hardoriginal_file, 0x0102030405060708, false),
            (StringRaw{0, 6, 1, 2, 3, 4, 5, 6, 7, 8, 0, 2, 'a', 'b'}));
  // A simple symlink drops the inode even when one is passed.
  EXPECT_EQ(SymlinkToStringRaw("ab", none, simple_symlink, 0x0102030405060708, false),
            (StringRaw{0, 1, 0, 2, 'a', 'b'}));
  // A deletion drops both the inode and the target, leaving three bytes.
  EXPECT_EQ(SymlinkToStringRaw("ab", none, simple_symlink, 7, true), (StringRaw{0, 0, 0}));
  CommonCacheMetadataMap_Attributes attr;
  attr.attribs.st_mode = 0755;
  attr.attribs.st_uid = 0xFFFFFFFF;
  attr.attribs.st_gid = 0xFFFFFFFF;
  // A set mode raises MODE_BIT and adds three bytes at the end: 0755 is 0x1ED, which gives 0x00
  // 0x01 0xED. The all-ones uid and gid add nothing.
  EXPECT_EQ(SymlinkToStringRaw("ab", attr, simple_symlink, 0, false),
            (StringRaw{MODE_BIT, 1, 0, 2, 'a', 'b', 0x00, 0x01, 0xED}));
}

TEST(SymlinkToStrings, LongNamesAreCarriedInPiecePairs) {
  // max_path 36 leaves 27 characters: a 23-byte stub and pieces of 14 bytes.
  const std::string name(23 + 3 * 14, 'n');
  const std::vector<std::string> names = Link(name, "t", kLegacy, 36);
  // Each of the three 14-byte pieces is written twice, once under the hash of the full name and
  // once under the hash of the prefix before that piece.
  ASSERT_EQ(names.size(), 1u + 3 * 2 + 2);  // stub, three pairs, two parts
  EXPECT_EQ(names[0], Legacy("/S/" + name.substr(0, 23) + "/b.S"));
  const std::string folder = Legacy("/S/");
  // The piece index digit sits after the folder, the 8-character Base91 hash and two 2-character
  // fields. It is '1' for the first piece.
  const size_t indexAt = folder.size() + 8 + 2 + 2;
  for (size_t piece = 0; piece < 3; ++piece) {
    const std::string prefix = name.substr(0, 23 + 14 * piece);
    const std::string& byFullHash = names[1 + 2 * piece];
    const std::string& byPrefixHash = names[2 + 2 * piece];
    EXPECT_EQ(byFullHash.substr(0, folder.size() + 8),
              folder + EncodedHashPrefixNameOnly(name, Base91));
    EXPECT_EQ(byPrefixHash.substr(0, folder.size() + 8),
              folder + EncodedHashPrefixNameOnly(prefix, Base91));
    for (const std::string* n : {&byFullHash, &byPrefixHash}) {
      EXPECT_EQ((*n)[indexAt], char('1' + piece)) << *n;
      EXPECT_EQ(n->substr(indexAt + 1), "/" + name.substr(23 + 14 * piece, 14));
      EXPECT_LE(n->size(), 36u);
    }
  }
  // A name needing a tenth piece gives nothing and leaves errno alone.
  EXPECT_EQ(Link(std::string(23 + 9 * 14, 'n'), "t", kLegacy, 36).size(), 1u + 9 * 2 + 2);
  errno = 0;
  EXPECT_TRUE(Link(std::string(23 + 9 * 14 + 1, 'n'), "t", kLegacy, 36).empty());
  // This refusal leaves errno untouched, unlike the errno-setting failures above, so the caller
  // cannot tell the causes apart by errno alone.
  EXPECT_EQ(errno, 0);
}

TEST(GetSymlinkSubdirSelect, ListsTheFolderOfTheEntrysDirectory) {
  struct Case {
    std::string prefix, key, linkname;
    bool asHash;
    SidefileFolders folders;
    std::string expectedPrefix, expectedKey;
  };
  const std::string qb = ".qb/S/";
  // When the key is empty, the prefix names the entry itself, so the listing moves to the side
  // folder of its parent. When asHash is set, the key becomes the name's hash prefix in the
  // layout's alphabet. The bucket is always passed through.
  const std::vector<Case> cases = {
      {"c/", "", "c", false, kQb, qb, "mm"},
      {"/c/", "", "", false, kQb, qb, ""},
      {"a/b/", "f", "f", false, kQb, "a/b/" + qb, "my"},
      {"/", "f", "f", false, kLegacy, Legacy("/S/"), "f"},
      {"a/b/", "f", "f", true, kQb, "a/b/" + qb, EncodedHashPrefixNameOnly("f", Base32)},
      {"a/b/", "f", "f", true, kLegacy, "a/b/" + Legacy("/S/"),
       EncodedHashPrefixNameOnly("f", Base91)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + c.key);
    CloudUriParts parts;
    parts.bucket = "bk";
    parts.prefix = c.prefix;
    parts.key = c.key;
    const CloudUriParts got = GetSymlinkSubdirSelect(parts, c.linkname, c.asHash, c.folders);
    EXPECT_EQ(got.prefix, c.expectedPrefix);
    EXPECT_EQ(got.key, c.expectedKey);
    EXPECT_EQ(got.bucket, "bk");
  }
  // These lengths are the ones the split and piece names rely on: 12 characters for Base32 and 8
  // for Base91.
  EXPECT_EQ(EncodedHashPrefixNameOnly("f", Base32).size(), 12u);
  EXPECT_EQ(EncodedHashPrefixNameOnly("f", Base91).size(), 8u);
}

TEST(GenerateSymlinkHashFromName, HashesTheLastComponentUpToNul) {
  const std::string hash = GenerateSymlinkHashFromName(std::string("x"));
  EXPECT_EQ(hash, "\x3a\xe7\xd8\x05\xf6\x78\x9a\x64");
  // Only the last path component is hashed, so "a/b/x" and "x" must agree.
  EXPECT_EQ(GenerateSymlinkHashFromName(std::string("a/b/x")), hash);
  // Hashing stops at the first NUL, so the bytes after it are ignored.
  EXPECT_EQ(GenerateSymlinkHashFromName(std::string("x\0y", 3)), hash);
  EXPECT_EQ(GenerateSymlinkHashFromName(Uri("a/x")), hash);
  // A URI ending in "/" has an empty last component, so it hashes like the empty name.
  EXPECT_EQ(GenerateSymlinkHashFromName(Uri("a/")), GenerateSymlinkHashFromName(std::string("")));
}

}  // namespace
}  // namespace AttributeCodec
