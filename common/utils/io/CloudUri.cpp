/*
 * Parses and rewrites cloud URI text. Each derived URI is built through WithText from an existing
 * one, so it keeps the scheme length that SchemeSize measured once. That length is what lets
 * Scheme and Rest slice the text without searching it again.
 */
#include "utils/io/CloudUri.h"

#include "utils/io/PathHelper.h"

size_t CloudUri::SchemeSize(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || slash < 3) return 0;
  if (text[slash - 1] != ':') return 0;
  if (slash + 1 >= text.size() || text[slash + 1] != '/') return 0;
  return slash - 1;
}

std::optional<CloudUri> CloudUri::Parse(std::string text) {
  const size_t scheme_size = SchemeSize(text);
  if (scheme_size == 0) return std::nullopt;
  return CloudUri(std::move(text), scheme_size);
}

std::string_view CloudUri::Name() const {
  const std::string_view rest = Rest();
  const size_t slash = rest.rfind('/');
  return slash == std::string_view::npos ? rest : rest.substr(slash + 1);
}

CloudUri CloudUri::AsDir() const {
  if (IsDir()) return *this;
  return WithText(uri_ + '/');
}

CloudUri CloudUri::Join(std::string_view name) const {
  if (name.empty()) return *this;
  return WithText(PathHelper::join(uri_, std::string(name)));
}

CloudUri CloudUri::JoinExact(std::string_view name) const {
  std::string text = AsDir().uri_;
  text.append(name);
  return WithText(std::move(text));
}

CloudUri CloudUri::WithName(std::string_view name) const {
  std::string text = uri_.substr(0, uri_.size() - Name().size());
  text.append(name);
  return WithText(std::move(text));
}

CloudUri CloudUri::Prefix(size_t components) const {
  const std::string_view rest = Rest();
  size_t end = 0;
  for (size_t found = 0; found < components; ++found) {
    const size_t slash = rest.find('/', end);
    if (slash == std::string_view::npos) return *this;
    end = slash + 1;
  }
  return WithText(uri_.substr(0, scheme_size_ + 3 + end));
}

std::optional<ObjectKey> CloudUri::KeyBelow(const CloudUri& dir) const {
  const CloudUri base = dir.AsDir();
  if (!uri_.starts_with(base.uri_)) return std::nullopt;
  const std::string_view remainder = std::string_view(uri_).substr(base.uri_.size());
  // A doubled slash at the seam is refused rather than folded away by ObjectKey::Parse.
  if (remainder.starts_with('/')) return std::nullopt;
  return ObjectKey::Parse(remainder);
}
