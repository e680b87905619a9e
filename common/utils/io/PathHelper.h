#pragma once

// Text rules for slash-separated paths.

#include <string>

class PathHelper {
 public:
  // a and b with exactly one '/' at the seam; an empty side gives the other.
  static std::string join(const std::string& a, const std::string& b);
  // Appends '/' unless the path is empty or already ends with one.
  static void addTrailingSlash(std::string& path);
};
