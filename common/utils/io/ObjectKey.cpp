/*
 * Drops leading slashes; empty or all-slash text yields the empty key.
 */
#include "utils/io/ObjectKey.h"

ObjectKey ObjectKey::Parse(std::string_view text) {
  const size_t first = text.find_first_not_of('/');
  if (first == std::string_view::npos) return ObjectKey();
  return ObjectKey(std::string(text.substr(first)));
}
