#pragma once

// A cloud URI: scheme "://" bucket and key. Values come only from Parse or
// from operations on another CloudUri, so every one satisfies the invariant
// that the text starts with a scheme of at least two characters and "://".

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>

#include "utils/io/ObjectKey.h"

class CloudUri {
 public:
  // Empty when the text is not a URI.
  static std::optional<CloudUri> Parse(std::string text);

  std::string_view Scheme() const { return std::string_view(uri_).substr(0, scheme_size_); }
  // Bucket and key: everything after "://".
  std::string_view Rest() const { return std::string_view(uri_).substr(scheme_size_ + 3); }
  // The last component; empty for a directory.
  std::string_view Name() const;

  const std::string& str() const& { return uri_; }
  std::string str() && { return std::move(uri_); }

  bool IsDir() const { return !uri_.empty() && uri_.back() == '/'; }
  CloudUri AsDir() const;

  CloudUri Join(std::string_view name) const;
  CloudUri Join(const ObjectKey& key) const { return Join(key.str()); }
  // The directory form followed by the name, slashes not folded.
  CloudUri JoinExact(std::string_view name) const;
  CloudUri WithName(std::string_view name) const;
  // Cut just after the n-th '/' of Rest(); the whole URI when it has fewer.
  CloudUri Prefix(size_t components) const;

  // The key of this URI below the directory `dir`; empty when it is not below.
  std::optional<ObjectKey> KeyBelow(const CloudUri& dir) const;
  bool StartsWith(const CloudUri& other) const { return uri_.starts_with(other.uri_); }

  bool operator==(const CloudUri& other) const { return uri_ == other.uri_; }
  bool operator!=(const CloudUri& other) const { return uri_ != other.uri_; }
  bool operator<(const CloudUri& other) const { return uri_ < other.uri_; }

 private:
  CloudUri(std::string uri, size_t scheme_size) : uri_(std::move(uri)), scheme_size_(scheme_size) {}
  CloudUri WithText(std::string uri) const { return CloudUri(std::move(uri), scheme_size_); }

  // The scheme's length, or 0 when the text is not a URI.
  static size_t SchemeSize(std::string_view text);

  std::string uri_;
  size_t scheme_size_;
};

// Writes the URI's text; a placeholder for a URI takes no options ("{}" only).
template <>
struct fmt::formatter<CloudUri> {
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it != '}')
      throw format_error("a CloudUri placeholder takes no options");
    return it;
  }
  template <typename FormatContext>
  auto format(const CloudUri& uri, FormatContext& ctx) const {
    const std::string& text = uri.str();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
