#pragma once

// Splits a URI into bucket, prefix and key, the bucket being the first
// component after "://".

#include <string>

#include "ClientFS/CloudClientStructs.h"

namespace sidefiles {

class BucketParser : public IParseUri {
 public:
  ~BucketParser() override = default;

 protected:
  CloudUriParts ParseUriText(std::string uri) const override;
};

}  // namespace sidefiles
