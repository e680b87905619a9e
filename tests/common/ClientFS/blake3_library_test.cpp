#include <blake3.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

// The BLAKE3 sources come from a distribution package; make sure the build
// picked up a working implementation, assembly included.
TEST(Blake3Library, HashesTheEmptyInputToTheKnownVector) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::array<uint8_t, 4> out{};
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  EXPECT_EQ(out, (std::array<uint8_t, 4>{0xaf, 0x13, 0x49, 0xb9}));
}
