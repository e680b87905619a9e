#pragma once

// Shared pieces of the sidefile reader tests: a URI parser that splits
// "scheme://bucket/prefix/key" the way the planner's does, and listing
// records made from URI texts.

#include <cstdint>
#include <string>

#include "ClientFS/CloudClientStructs.h"
#include "ClientFS/TransportRecord.h"
#include "utils/io/CloudUri.h"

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

inline CloudUri Uri(const std::string& text) {
  return CloudUri::Parse(text).value();
}

// A listing record; the type 'D' makes a directory.
inline CloudList::TransportRecordPtr Listed(const std::string& uri, uint64_t time_ms = 0,
                                            char type = 'F') {
  return CloudList::MakeTransport(type, Uri(uri), "", "", 0, TimestampMs(time_ms));
}

}  // namespace sidefile_test
