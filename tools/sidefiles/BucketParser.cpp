/*
 * Splits a URI's text into bucket, prefix and key: the bucket runs from after "://" (or from the
 * start when there is none) to the next '/', and the rest is cut at its last '/'.
 */
#include "tools/sidefiles/BucketParser.h"

namespace sidefiles {

CloudUriParts BucketParser::ParseUriText(std::string uri) const {
  CloudUriParts parts;
  const size_t scheme_end = uri.find("://");
  const size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const size_t end = uri.find('/', start);
  parts.bucket = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const std::string rest = end == std::string::npos ? std::string() : uri.substr(end + 1);
  const size_t last_slash = rest.rfind('/');
  if (last_slash == std::string::npos) {
    parts.prefix.assign(1, '/');
    parts.key = rest;
  } else {
    parts.prefix = rest.substr(0, last_slash + 1);
    parts.key = rest.substr(last_slash + 1);
  }
  return parts;
}

}  // namespace sidefiles
