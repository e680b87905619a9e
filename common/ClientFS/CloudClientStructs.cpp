#include "ClientFS/CloudClientStructs.h"

#include <utility>

bool CloudUriParts::operator==(const CloudUriParts& other) const {
  return account == other.account && bucket == other.bucket && prefix == other.prefix &&
         key == other.key && provider == other.provider &&
         SchemeOrProvider() == other.SchemeOrProvider();
}

ObjectKey CloudUriParts::Key() const {
  return ObjectKey::Parse(prefix + key);
}

std::string CloudUriParts::BucketInScheme(const std::string& scheme) const {
  std::string text = scheme + "://";
  if (!account.empty()) text += account + '/';
  if (!bucket.empty()) text += bucket + '/';
  return text;
}

CloudUri CloudUriParts::BucketUri() const {
  return CloudUri::Parse(BucketInScheme(SchemeOrProvider())).value();
}

CloudUriParts IParseUri::ParseUri(const CloudUri& uri) const {
  CloudUriParts parts = ParseUriText(uri.str());
  // ParseUriText need not fill the scheme, so it is set from the URI itself.
  parts.scheme = std::string(uri.Scheme());
  return parts;
}
