/*
 * Unit tests pin down how CloudUriParts renders bucket and object URIs and compares parts, how
 * IParseUri picks the scheme, and the Credentials defaults. Each test builds its values inline, so
 * no test depends on another.
 */
#include "ClientFS/CloudClientStructs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(CloudUriParts, BucketUriKeyAndUriOf) {
  CloudUriParts parts{.bucket = "bk", .scheme = "s3"};
  EXPECT_EQ(parts.BucketUri().str(), "s3://bk/");
  parts.prefix = "/";
  parts.key = "c";
  EXPECT_EQ(parts.Key().str(), "c");
  EXPECT_EQ(parts.UriOf(parts.Key()).str(), "s3://bk/c");

  // An account goes between the scheme and the bucket, and the prefix a/b/ comes before the key.
  parts.account = "acct";
  parts.prefix = "a/b/";
  EXPECT_EQ(parts.BucketUri().str(), "s3://acct/bk/");
  EXPECT_EQ(parts.UriOf(parts.Key()).str(), "s3://acct/bk/a/b/c");
}

TEST(CloudUriParts, BucketUriFallsBackToProviderAndThrowsWithoutEither) {
  CloudUriParts parts{.bucket = "bk", .provider = "gs"};
  EXPECT_EQ(parts.BucketUri().str(), "gs://bk/");
  // With neither a scheme nor a provider, BucketUri reads an empty optional, which shows as
  // std::bad_optional_access.
  parts.provider = "";
  EXPECT_THROW(parts.BucketUri(), std::bad_optional_access);
  parts.scheme = "x";  // too short to be a scheme
  EXPECT_THROW(parts.BucketUri(), std::bad_optional_access);
}

TEST(CloudUriParts, EqualityTreatsAnEmptySchemeAsTheProvider) {
  const CloudUriParts a{.bucket = "bk", .provider = "s3"};
  CloudUriParts b = a;
  b.scheme = "s3";
  EXPECT_EQ(a, b);
  b.scheme = "gs";
  EXPECT_FALSE(a == b);
  b = a;
  b.key = "k";
  EXPECT_FALSE(a == b);
  b = b;  // self-assignment keeps the parts
  EXPECT_EQ(b.key, "k");
}

// Test parser that returns the whole URI text as the key and sets a placeholder scheme, so the
// test can show that ParseUri replaces it.
class SlashParser : public IParseUri {
 protected:
  CloudUriParts ParseUriText(std::string uri) const override {
    CloudUriParts parts;
    parts.key = uri;
    parts.scheme = "ignored";
    return parts;
  }
};

TEST(IParseUri, TakesTheSchemeFromTheUri) {
  const CloudUriParts parts = SlashParser().ParseUri(CloudUri::Parse("x:y://bk/k").value());
  EXPECT_EQ(parts.key, "x:y://bk/k");
  // The scheme is everything before "://", including the inner colon.
  EXPECT_EQ(parts.scheme, "x:y");
}

TEST(Credentials, Defaults) {
  const Credentials creds;
  EXPECT_EQ(creds.split_at, 250);
  EXPECT_EQ(creds.max_path_size, 1015);
  EXPECT_EQ(creds.max_path_element_size, 1024);
  EXPECT_EQ(creds.posix, 3);
  EXPECT_EQ(creds.qb_tag, 0);
  EXPECT_EQ(creds.host, 5u);
  EXPECT_EQ(creds.chunk_size_mb, -1);
  EXPECT_TRUE(creds.access_key.empty());
  EXPECT_FALSE(creds.pathstyle);
}

TEST(Credentials, SidefileModeRanges) {
  using C = Credentials;
  // The loop runs one value past each end of the accepted ranges: 7 to 12 count as qb modes, only
  // 9 and 10 write the legacy folder, and 9 to 12 read both folders.
  for (int mode = -1; mode <= 14; ++mode) {
    const auto m = static_cast<C::PosixMode>(mode);
    EXPECT_EQ(C::IsQbPosixMode(m), mode >= 7 && mode <= 12) << mode;
    EXPECT_EQ(C::WritesLegacyFolder(m), mode == 9 || mode == 10) << mode;
    EXPECT_EQ(C::ReadsBothFolders(m), mode >= 9 && mode <= 12) << mode;
  }
}

}  // namespace
