/*
 * Tests Difference, which compares two sidefile views and returns "" when they read alike, or else
 * one message naming what differs. Attribute entries are matched by hash, ACLs by the text a view
 * holds or else by hash, and link records by URI, type, target and sorted back references. Helpers
 * build single-entry views from one fixed record. The last test checks that FlatDifference over
 * folded records gives the same message as Difference over the attribute maps converted from them.
 */
#include "ClientFS/AttributeStoreViews.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SidefileTestSupport.h"

namespace {

using Attributes = CommonCacheMetadataMap_Attributes;
using sidefile_test::Uri;

const std::string kHash(16, '\x01');
// The hex form HashText gives kHash: two lowercase digits per byte, so 16 bytes give 32
// characters.
const std::string kHashText = "01010101010101010101010101010101";
const std::string kZeroHash(16, '\0');

// Fills each field that Difference compares, so each case below changes just one of them.
Attributes Record() {
  Attributes attr;
  attr.mask = 0x1C;
  attr.timestamp_nsec = 5000000000;
  attr.attribs.st_mode = 0644;
  attr.attribs.st_uid = 7;
  attr.attribs.st_gid = 8;
  attr.attribs.st_mtim = {10, 1};
  attr.attribs.st_ctim = {20, 2};
  return attr;
}

SidefileView ViewOf(const Attributes& attr, const std::string& hash = kHash) {
  SidefileView view;
  view.attrs.emplace(hash, attr);
  return view;
}

// The default time is 1000 ms; times do not count when links are compared.
CloudList::TransportRecordPtr Link(const std::string& uri, const std::string& target,
                                   uint64_t time_ms = 1000) {
  return CloudList::MakeTransportSymLink(Uri(uri), "", "", TimestampMs(time_ms), target);
}

// A hard-link original with inode 9, whose back references LinksOf is expected to sort.
CloudList::TransportRecordPtr Original(const std::vector<std::string>& backrefs) {
  return CloudList::MakeTransportHardLink(Uri("s3://bk/d/o"), "", "", TimestampMs(1), {}, "", false,
                                          true, 9, backrefs);
}

TEST(SidefileViews, DifferenceOfAttributes) {
  struct Case {
    std::string name;
    std::function<void(Attributes&)> change_got;
    bool differs;
  };
  // Access time, file type bits (0100644 keeps the 0644 permission bits), hashes and bookkeeping
  // fields are ignored; every other field changed here makes the entry differ.
  const Case cases[] = {
      {"same record", [](Attributes&) {}, false},
      {"access time only",
       [](Attributes& a) {
         a.attribs.st_atim = {99, 0};
       },
       false},
      {"file type bits only", [](Attributes& a) { a.attribs.st_mode = 0100644; }, false},
      {"hashes and bookkeeping only",
       [](Attributes& a) {
         a.record_hash = "x";
         a.first_uri = Uri("s3://bk/x");
         a.persisted = Attributes::LOADED;
       },
       false},
      {"mask", [](Attributes& a) { a.mask = 0x1D; }, true},
      {"time of the record", [](Attributes& a) { a.timestamp_nsec += 1; }, true},
      {"permission bits", [](Attributes& a) { a.attribs.st_mode = 0600; }, true},
      {"uid", [](Attributes& a) { a.attribs.st_uid = 1; }, true},
      {"gid", [](Attributes& a) { a.attribs.st_gid = 1; }, true},
      {"stored uid", [](Attributes& a) { a.stored_uid = 1; }, true},
      {"stored gid", [](Attributes& a) { a.stored_gid = 1; }, true},
      {"mtime nanoseconds", [](Attributes& a) { a.attribs.st_mtim.tv_nsec = 0; }, true},
      {"ctime seconds", [](Attributes& a) { a.attribs.st_ctim.tv_sec = 0; }, true},
      {"location", [](Attributes& a) { a.location_id = 3; }, true},
  };
  for (const Case& c : cases) {
    Attributes got = Record();
    c.change_got(got);
    EXPECT_EQ(Difference(ViewOf(Record()), ViewOf(got)),
              c.differs ? "the attributes of the entry with hash " + kHashText + " differ" : "")
        << c.name;
  }
}

TEST(SidefileViews, EntriesThatDoNotCount) {
  // A mask of 0 marks a deleted entry. It matches an absent one, but an entry present on the other
  // side draws the "has attributes it should not" message.
  Attributes deleted = Record();
  deleted.mask = 0;
  const std::string extra = "the entry with hash " + kHashText + " has attributes it should not";
  EXPECT_EQ(Difference({}, {}), "");
  EXPECT_EQ(Difference(ViewOf(deleted), {}), "");
  EXPECT_EQ(Difference(ViewOf(deleted), ViewOf(Record())), extra);
  EXPECT_EQ(Difference({}, ViewOf(Record())), extra);
  EXPECT_EQ(Difference(ViewOf(Record()), {}),
            "the attributes of the entry with hash " + kHashText + " differ");
  // The all-zero hash gathers unmatched consolidation rows on both sides.
  EXPECT_EQ(Difference(ViewOf(Record(), kZeroHash), {}), "");
  EXPECT_EQ(Difference({}, ViewOf(Record(), kZeroHash)), "");
  EXPECT_TRUE(HasAttributes(std::string(15, '\0'), Record()));
}

TEST(SidefileViews, AclsCompareByTextWheneverAViewHoldsIt) {
  const std::string differs = "an ACL of the entry with hash " + kHashText + " differs";
  struct Case {
    std::string name;
    std::string want_hash, want_text, got_hash, got_text;
    bool default_acl;
    std::string expected;
  };
  // When both views hold text, texts are compared whatever the hashes. When only one does, the
  // ACLs differ even under the same hash. When neither does, the hashes are compared.
  const Case cases[] = {
      {"same text under other hashes", "AAAA", "u::rwx", "BBBB", "u::rwx", false, ""},
      {"other texts", "AAAA", "u::rwx", "BBBB", "u::r--", false, differs},
      {"text against a bare hash", "AAAA", "u::rwx", "AAAA", "", false, differs},
      {"bare hashes that agree", "AAAA", "", "AAAA", "", false, ""},
      {"bare hashes that differ", "AAAA", "", "BBBB", "", false, differs},
      {"default ACL", "AAAA", "u::rwx", "BBBB", "u::r--", true, differs},
  };
  for (const Case& c : cases) {
    Attributes want = Record();
    Attributes got = Record();
    (c.default_acl ? want.default_acl_hash : want.acl_hash) = c.want_hash;
    (c.default_acl ? got.default_acl_hash : got.acl_hash) = c.got_hash;
    SidefileView want_view = ViewOf(want);
    SidefileView got_view = ViewOf(got);
    if (!c.want_text.empty()) want_view.acls[c.want_hash] = c.want_text;
    if (!c.got_text.empty()) got_view.acls[c.got_hash] = c.got_text;
    EXPECT_EQ(Difference(want_view, got_view), c.expected) << c.name;
  }
  SidefileView view;
  view.acls["AAAA"] = "text";
  // These strings explain the rule above: "acl text" never equals "hash AAAA", and an empty hash
  // gives "".
  EXPECT_EQ(AclOf(view, ""), "");
  EXPECT_EQ(AclOf(view, "AAAA"), "acl text");
  EXPECT_EQ(AclOf(view, "BBBB"), "hash BBBB");
}

TEST(SidefileViews, Links) {
  // Both lists go into the symlink field, the only link field these cases need.
  const auto differ = [](CloudList::TransportRecordList want, CloudList::TransportRecordList got) {
    SidefileView a, b;
    a.symlinks = std::move(want);
    b.symlinks = std::move(got);
    return Difference(a, b);
  };
  // Only the time differs here, so the links match; the next cases change the target, drop a side
  // or change the URI.
  EXPECT_EQ(differ({Link("s3://bk/d/l", "t", 1)}, {Link("s3://bk/d/l", "t", 2)}), "");
  EXPECT_EQ(differ({Link("s3://bk/d/l", "t")}, {Link("s3://bk/d/l", "u")}), "the links differ");
  EXPECT_EQ(differ({Link("s3://bk/d/l", "t")}, {}), "the links differ");
  EXPECT_EQ(differ({}, {Link("s3://bk/d/l", "t")}), "the links differ");
  EXPECT_EQ(differ({Link("s3://bk/d/l", "t")}, {Link("s3://bk/d/m", "t")}), "the links differ");
  // The later record of one URI counts.
  EXPECT_EQ(
      differ({Link("s3://bk/d/l", "old"), Link("s3://bk/d/l", "t")}, {Link("s3://bk/d/l", "t")}),
      "");
  // Back references compare as sorted lists.
  EXPECT_EQ(differ({Original({"/d/b", "/d/a"})}, {Original({"/d/a", "/d/b"})}), "");
  EXPECT_EQ(differ({Original({"/d/a", "/d/b"})}, {Original({"/d/a"})}), "the links differ");
  EXPECT_EQ(differ({Original({"/d/a", "/d/b"})}, {Original({"/d/a", "/d/c"})}), "the links differ");

  // LinksOf keys views by URI and sorts back references, so "/d/b" listed first still comes out
  // second.
  const auto links = LinksOf({Original({"/d/b", "/d/a"})});
  ASSERT_EQ(links.size(), 1u);
  const LinkView& view = links.begin()->second;
  EXPECT_EQ(view.type, 'f');
  EXPECT_EQ(view.inode, 9u);
  EXPECT_EQ(view.backrefs, (std::vector<std::string>{"/d/a", "/d/b"}));
}

TEST(SidefileViews, HashText) {
  EXPECT_EQ(HashText(""), "");
  // Each byte becomes two lowercase hex digits, with leading zeros kept.
  EXPECT_EQ(HashText(std::string("\x00\xff\x1a", 3)), "00ff1a");
  EXPECT_EQ(HashText(kHash).size(), 32u);
}

}  // namespace

namespace {

using AttributeCodec::FoldedRecord;

// Only the second half of the hash varies, and the ACL's first byte holds the given character;
// every record shares the same mtime.
FoldedRecord Folded(uint64_t hash_second, uint8_t mask, uid_t uid, char acl) {
  FoldedRecord record;
  record.hash = AttributeCodec::Hash128(0, hash_second);
  record.mask = mask;
  record.uid = uid;
  record.acl = {acl, 0, 0, 0};
  record.mtime = timespec{10, 1};
  return record;
}

// The flat views the conversion compares must read exactly as the views of
// attribute maps do.
TEST(SidefileViews, FlatViewsCompareAsMapViews) {
  const uint8_t with_acl = 0x0A;  // owner and file ACL
  const struct {
    const char* name;
    std::vector<FoldedRecord> want, got;
    std::map<std::string, std::string> want_acls, got_acls;
  } cases[] = {
      {"same", {Folded(1, with_acl, 7, 'a')}, {Folded(1, with_acl, 7, 'a')}, {}, {}},
      {"owner differs", {Folded(1, with_acl, 7, 'a')}, {Folded(1, with_acl, 8, 'a')}, {}, {}},
      {"missing", {Folded(1, with_acl, 7, 'a'), Folded(2, 8, 7, 0)}, {Folded(2, 8, 7, 0)}, {}, {}},
      {"extra", {Folded(2, 8, 7, 0)}, {Folded(1, 8, 7, 0), Folded(2, 8, 7, 0)}, {}, {}},
      {"deleted extra", {Folded(1, 0, 7, 0)}, {Folded(1, 8, 7, 0)}, {}, {}},
      {"zero hash", {Folded(0, 8, 7, 0)}, {}, {}, {}},
      {"acl text against bare hash",
       {Folded(1, with_acl, 7, 'a')},
       {Folded(1, with_acl, 7, 'b')},
       {{std::string("a\0\0\0", 4), "u::rw-"}},
       {}},
      {"acl texts under other hashes",
       {Folded(1, with_acl, 7, 'a')},
       {Folded(1, with_acl, 7, 'b')},
       {{std::string("a\0\0\0", 4), "u::rw-"}},
       {{std::string("b\0\0\0", 4), "u::rw-"}}},
  };
  for (const auto& c : cases) {
    // Both kinds of view are built from the same records and ACL texts, and each direction is
    // compared so that the missing and extra messages must match too.
    FlatView flat_want{c.want, c.want_acls, {}};
    FlatView flat_got{c.got, c.got_acls, {}};
    SidefileView want{AttributeCodec::ToAttributeMap(c.want), c.want_acls, {}};
    SidefileView got{AttributeCodec::ToAttributeMap(c.got), c.got_acls, {}};
    EXPECT_EQ(FlatDifference(flat_want, flat_got), Difference(want, got)) << c.name;
    EXPECT_EQ(FlatDifference(flat_got, flat_want), Difference(got, want)) << c.name;
  }
  // This confirms that the owner case above really differs, so its equal results are not both
  // empty.
  EXPECT_NE(Difference(SidefileView{AttributeCodec::ToAttributeMap({Folded(1, 8, 7, 0)}), {}, {}},
                       SidefileView{AttributeCodec::ToAttributeMap({Folded(1, 8, 8, 0)}), {}, {}}),
            "");
}

}  // namespace
