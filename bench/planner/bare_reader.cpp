// The least work any planner must do on a listing, as the yardstick that
// time-planner divides the planner's time by: read every line, split it into
// its TAB-separated fields and hash the key of each entry and sidefile line
// once with BLAKE3. Prints the number of keys and a digest of their hashes,
// so that no step can be left out by the compiler.

#include <blake3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

int main() {
  char* raw = nullptr;
  size_t capacity = 0;
  const std::unique_ptr<char*, void (*)(char**)> release(&raw, [](char** p) { std::free(*p); });
  std::vector<std::string_view> fields;
  uint64_t keys = 0;
  uint64_t digest = 0;
  for (ssize_t length; (length = getline(&raw, &capacity, stdin)) >= 0;) {
    std::string_view line(raw, size_t(length));
    if (line.ends_with('\n')) line.remove_suffix(1);
    fields.clear();
    for (size_t tab; (tab = line.find('\t')) != std::string_view::npos; line.remove_prefix(tab + 1)) {
      fields.push_back(line.substr(0, tab));
    }
    fields.push_back(line);
    const bool keyed = (fields[0] == "o" && fields.size() == 4) || (fields[0] == "r" && fields.size() == 3);
    if (!keyed) continue;
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, fields.back().data(), fields.back().size());
    uint64_t hash;
    blake3_hasher_finalize(&hasher, reinterpret_cast<uint8_t*>(&hash), sizeof hash);
    digest ^= hash;
    ++keys;
  }
  std::printf("%llu keys, digest %016llx\n", static_cast<unsigned long long>(keys),
              static_cast<unsigned long long>(digest));
  return 0;
}
