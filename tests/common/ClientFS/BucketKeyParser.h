#pragma once

// A URI parser for tests, benchmarks and fuzz targets: splits
// "scheme://bucket/prefix/key" the way the planner's parser does.

#include <string>

#include "ClientFS/CloudClientStructs.h"

namespace sidefile_test {

class BucketKeyParser : public IParseUri {
 public:
  ~BucketKeyParser() override = default;

 protected:
  CloudUriParts ParseUriText(std::string uri) const override {
    CloudUriParts parts;
    const size_t start = uri.find("://") + 3;
    const size_t slash = uri.find('/', start);
    parts.bucket = uri.substr(start, slash == std::string::npos ? slash : slash - start);
    const std::string rest = slash == std::string::npos ? "" : uri.substr(slash + 1);
    const size_t last = rest.rfind('/');
    parts.prefix = last == std::string::npos ? "/" : rest.substr(0, last + 1);
    parts.key = last == std::string::npos ? rest : rest.substr(last + 1);
    return parts;
  }
};

}  // namespace sidefile_test
