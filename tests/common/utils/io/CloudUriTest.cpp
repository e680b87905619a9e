#include "utils/io/CloudUri.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

CloudUri Uri(const std::string& text) {
  return CloudUri::Parse(text).value();
}

TEST(CloudUriParse, AcceptsOnlySchemeOfTwoOrMoreFollowedByTwoSlashes) {
  struct Case {
    std::string text;
    bool is_uri;
    std::string scheme;
  };
  // A scheme needs at least two characters, may itself hold ':' as in "x:y", and must be followed
  // directly by "://". The rest may be empty.
  const Case cases[] = {
      {"s3://bk", true, "s3"}, {"s3://", true, "s3"},  {"x:y://b", true, "x:y"},
      {"a://b", false, ""},    {"://b", false, ""},    {"s3:/b", false, ""},
      {"s3//b", false, ""},    {"/s3://b", false, ""}, {"s3:bk", false, ""},
      {"", false, ""},         {"s3:/", false, ""},
  };
  for (const Case& c : cases) {
    const auto uri = CloudUri::Parse(c.text);
    EXPECT_EQ(uri.has_value(), c.is_uri) << c.text;
    if (uri) {
      EXPECT_EQ(uri->Scheme(), c.scheme) << c.text;
      // A parsed URI prints back exactly the text it was given.
      EXPECT_EQ(uri->str(), c.text);
    }
  }
}

TEST(CloudUriViews, NameRestAndDirectoryForm) {
  EXPECT_EQ(Uri("s3://bk/d/f").Name(), "f");
  EXPECT_EQ(Uri("s3://bk/d/").Name(), "");
  // Name is the part after the last slash. With no slash in the rest, the bucket itself is the
  // name; a trailing slash gives an empty name.
  EXPECT_EQ(Uri("s3://bk").Name(), "bk");
  EXPECT_EQ(Uri("s3://").Name(), "");
  EXPECT_EQ(Uri("s3://bk/d").Rest(), "bk/d");
  EXPECT_EQ(Uri("s3://bk/d").AsDir().str(), "s3://bk/d/");
  EXPECT_EQ(Uri("s3://bk/d/").AsDir().str(), "s3://bk/d/");
  // AsDir adds a slash only when missing and never to an empty rest.
  EXPECT_EQ(Uri("s3://").AsDir().str(), "s3://");
  EXPECT_TRUE(Uri("s3://bk/d/").IsDir());
  EXPECT_FALSE(Uri("s3://bk/d").IsDir());
}

TEST(CloudUriMake, PrefixWithNameJoin) {
  const CloudUri xyz = Uri("s3://bk/x/y/z");
  // Prefix(n) keeps the scheme and the first n segments, each ending in "/". A count past the last
  // segment returns the URI unchanged, without an added slash.
  EXPECT_EQ(xyz.Prefix(0).str(), "s3://");
  EXPECT_EQ(xyz.Prefix(1).str(), "s3://bk/");
  EXPECT_EQ(xyz.Prefix(2).str(), "s3://bk/x/");
  EXPECT_EQ(xyz.Prefix(5).str(), "s3://bk/x/y/z");

  EXPECT_EQ(Uri("s3://bk/d/f").WithName("g").str(), "s3://bk/d/g");
  EXPECT_EQ(Uri("s3://bk/d/").WithName("g").str(), "s3://bk/d/g");
  // WithName replaces the last segment; with only a bucket, the bucket is what gets replaced.
  EXPECT_EQ(Uri("s3://bk").WithName("g").str(), "s3://g");

  EXPECT_EQ(Uri("s3://bk/d").Join("f").str(), "s3://bk/d/f");
  // Join leaves exactly one slash at the seam and adds nothing for an empty key. JoinExact, as the
  // next check shows, keeps the key's own leading slash and yields "//".
  EXPECT_EQ(Uri("s3://bk/d/").Join("/f").str(), "s3://bk/d/f");
  EXPECT_EQ(Uri("s3://bk/d").Join("").str(), "s3://bk/d");
  EXPECT_EQ(Uri("s3://bk/d").Join(ObjectKey::Parse("/a/b")).str(), "s3://bk/d/a/b");
  EXPECT_EQ(Uri("s3://bk/d").JoinExact("/f").str(), "s3://bk/d//f");
  // A made URI keeps its scheme.
  EXPECT_EQ(Uri("x:y://b").Join("k").Scheme(), "x:y");
}

TEST(CloudUriKeyBelow, OnlyKeysStrictlyInsideTheDirectory) {
  const CloudUri dir = Uri("s3://bk/d");
  EXPECT_EQ(Uri("s3://bk/d/x/y").KeyBelow(dir).value().str(), "x/y");
  // The directory's own slash form gives an empty key, which differs from no key.
  const auto self = Uri("s3://bk/d/").KeyBelow(dir);
  ASSERT_TRUE(self.has_value());
  EXPECT_TRUE(self->empty());
  EXPECT_FALSE(Uri("s3://bk/d").KeyBelow(dir).has_value());
  EXPECT_FALSE(Uri("s3://bk/dx").KeyBelow(dir).has_value());
  // A key must follow "d/" with no further slash, so "d//x" is rejected, as are "dx" and "d"
  // itself.
  EXPECT_FALSE(Uri("s3://bk/d//x").KeyBelow(dir).has_value());
}

TEST(CloudUriCompare, ByteWiseText) {
  // Plain byte order: a text sorts before any longer text that starts with it, and a trailing
  // slash makes two URIs unequal.
  EXPECT_TRUE(Uri("s3://a") < Uri("s3://a/"));
  EXPECT_TRUE(Uri("s3://a/") < Uri("s3://b"));
  EXPECT_FALSE(Uri("s3://b") < Uri("s3://b"));
  EXPECT_EQ(Uri("s3://b"), Uri("s3://b"));
  EXPECT_NE(Uri("s3://b"), Uri("s3://b/"));
  EXPECT_TRUE(Uri("s3://bk/d/x").StartsWith(Uri("s3://bk/d")));
  EXPECT_FALSE(Uri("s3://bk/d").StartsWith(Uri("s3://bk/d/")));
}

TEST(CloudUriFormat, PrintsItsText) {
  EXPECT_EQ(fmt::format("<{}>", Uri("s3://bk/a b")), "<s3://bk/a b>");
}

TEST(ObjectKeyParse, DropsLeadingSlashes) {
  // Parse strips every leading slash; Abs puts exactly one back in front.
  EXPECT_EQ(ObjectKey::Parse("///a").str(), "a");
  EXPECT_EQ(ObjectKey::Parse("//a/b").str(), "a/b");
  EXPECT_TRUE(ObjectKey::Parse("/").empty());
  EXPECT_EQ(ObjectKey::Parse("a/").Abs(), "/a/");
  EXPECT_EQ(ObjectKey(), ObjectKey::Parse(""));
  EXPECT_NE(ObjectKey::Parse("a"), ObjectKey::Parse("b"));
}

}  // namespace
