#include "tools/sidefiles/ListingText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace sidefiles;
using namespace std::string_literals;

TEST(ListingText, EscapeAndUnescape) {
  struct Case {
    std::string plain, escaped;
  };
  const Case cases[] = {
      {"a\tb", "a\\tb"},  {"a\nb", "a\\nb"},
      {"a\\b", "a\\\\b"}, {"\r\0\x80\xff"s, "\r\0\x80\xff"s},
      {"", ""},           {"\\\t\\n", "\\\\\\t\\\\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Escape(c.plain), c.escaped);
    EXPECT_EQ(Unescape(c.escaped), c.plain);
  }
}

TEST(ListingText, UnescapeOfOtherPairsAndALoneFinalBackslash) {
  EXPECT_EQ(Unescape("\\q\\r"), "qr");
  EXPECT_EQ(Unescape("x\\"), "x\\");
  EXPECT_EQ(Unescape("\\"), "\\");
  EXPECT_EQ(Unescape("\\\\\\"), "\\\\");
}

TEST(ListingText, UnescapeUndoesEscapeForEveryByte) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  all += "\\\\t\\";
  EXPECT_EQ(Unescape(Escape(all)), all);
}

TEST(ListingText, FieldsSplitAtEveryTab) {
  EXPECT_EQ(Fields(""), std::vector<std::string>{""});
  EXPECT_EQ(Fields("a\tb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Fields("\t\t"), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(Fields(" a \tb\r"), (std::vector<std::string>{" a ", "b\r"}));
}

TEST(ListingText, TimesReadLikeStrtoull) {
  struct Case {
    std::string field;
    uint64_t value;
  };
  const Case cases[] = {
      {"1234", 1234},
      {"  42x", 42},
      {"abc", 0},
      {"", 0},
      {"+7", 7},
      {"-1", UINT64_MAX},
      {"99999999999999999999999", UINT64_MAX},
      {"1717200000000\r", 1717200000000},
      {"9999999999999999999", 9999999999999999999u},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", UINT64_MAX},
      {"10000000000000000000x", 10000000000000000000u},
      {"0000000000000000000000012", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadTime(c.field), c.value) << c.field;
}

}  // namespace
