#pragma once

// The key of an object relative to a base (the bucket, or a directory); it
// never begins with '/'.

#include <string>
#include <string_view>

class ObjectKey {
 public:
  ObjectKey() = default;

  // The text with every leading '/' removed.
  static ObjectKey Parse(std::string_view text);

  const std::string& str() const { return key_; }
  const char* c_str() const { return key_.c_str(); }
  bool empty() const { return key_.empty(); }
  // "/" followed by the key.
  std::string Abs() const { return "/" + key_; }

  bool operator==(const ObjectKey& other) const { return key_ == other.key_; }
  bool operator!=(const ObjectKey& other) const { return key_ != other.key_; }

 private:
  explicit ObjectKey(std::string key) : key_(std::move(key)) {}

  std::string key_;
};
