/*
 * Checks that BucketParser splits s3 URIs into bucket, prefix and key, giving "/" as prefix when
 * no folder is present and an empty key when the URI ends at a folder or bucket, with scheme "s3"
 * and empty account and provider.
 */
#include "tools/sidefiles/BucketParser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BucketParser, SplitsBucketPrefixAndKey) {
  struct Case {
    std::string uri, bucket, prefix, key;
  };
  const Case cases[] = {
      {"s3://bk/a/b/c", "bk", "a/b/", "c"}, {"s3://bk/c", "bk", "/", "c"},
      {"s3://bk/a/", "bk", "a/", ""},       {"s3://bk", "bk", "/", ""},
      {"s3://bk/", "bk", "/", ""},          {"s3://", "", "/", ""},
  };
  const sidefiles::BucketParser parser;
  for (const Case& c : cases) {
    const CloudUriParts parts = parser.ParseUri(CloudUri::Parse(c.uri).value());
    EXPECT_EQ(parts.bucket, c.bucket) << c.uri;
    EXPECT_EQ(parts.prefix, c.prefix) << c.uri;
    EXPECT_EQ(parts.key, c.key) << c.uri;
    EXPECT_EQ(parts.scheme, "s3");
    EXPECT_EQ(parts.account, "");
    EXPECT_EQ(parts.provider, "");
  }
}

}  // namespace
