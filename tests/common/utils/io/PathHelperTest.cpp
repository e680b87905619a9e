/*
 * Tests PathHelper::join, which puts one slash at the seam where neither side has one, and
 * addTrailingSlash.
 */
#include "utils/io/PathHelper.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathHelperJoin, ExactlyOneSlashAtTheSeam) {
  struct Case {
    std::string a, b, joined;
  };
  const Case cases[] = {
      {"", "b", "b"},     {"a", "", "a"},    {"a/", "/b", "a/b"},     {"a/", "b", "a/b"},
      {"a", "/b", "a/b"}, {"a", "b", "a/b"}, {"a//", "//b", "a///b"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathHelper::join(c.a, c.b), c.joined) << c.a << " " << c.b;
}

TEST(PathHelperTrailingSlash, AddsOnlyWhereMissing) {
  for (auto [path, expected] :
       {std::pair<std::string, std::string>{"", ""}, {"a", "a/"}, {"a/", "a/"}}) {
    PathHelper::addTrailingSlash(path);
    EXPECT_EQ(path, expected);
  }
}

}  // namespace
