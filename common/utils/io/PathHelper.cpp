/*
 * Joins path text and adds trailing slashes, working on characters only.
 */
#include "utils/io/PathHelper.h"

std::string PathHelper::join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const bool a_slash = a.back() == '/';
  const bool b_slash = b.front() == '/';
  // When both sides have a slash, "a/" and "/b" give "a/b".
  if (a_slash && b_slash) return a + b.substr(1);
  if (a_slash || b_slash) return a + b;
  return a + '/' + b;
}

void PathHelper::addTrailingSlash(std::string& path) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
}
