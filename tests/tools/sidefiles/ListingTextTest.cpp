#include "tools/sidefiles/ListingText.h"

#include <gtest/gtest.h>

#include <cstddef>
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

// Byte at a time, as the plan format defines it.
std::string ReferenceEscape(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\\') {
      escaped += "\\\\";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Keys longer than one, two and eight words of eight bytes, made of bytes
// next to the escaped ones, with an escaped byte at every position.
TEST(ListingText, EscapeFindsAnEscapedByteAtEveryPositionOfLongKeys) {
  const std::string near_misses = "a\x08\x0b\x5b\x5d\x89\x8a\xdc\x01\xff\x00/"s;
  for (const size_t length : {9, 15, 16, 17, 64, 65, 100}) {
    std::string key;
    while (key.size() < length) key += near_misses[key.size() % near_misses.size()];
    for (const char special : {'\t', '\n', '\\'}) {
      for (size_t at = 0; at < length; ++at) {
        std::string with = key;
        with[at] = special;
        std::string appended = "kept\t";
        AppendEscaped(appended, with);
        EXPECT_EQ(appended, "kept\t" + ReferenceEscape(with)) << length << " " << at;
        with[length - 1 - at] = '\\';
        EXPECT_EQ(Escape(with), ReferenceEscape(with)) << length << " " << at;
      }
    }
    EXPECT_EQ(Escape(key), key);
  }
}

// Unescaped all the same, and the first such pair is told: Escape writes
// none, so a key that has one was never escaped.
TEST(ListingText, UnescapeOfOtherPairsAndALoneFinalBackslash) {
  struct Case {
    std::string escaped, plain;
    size_t unknown;
  };
  const size_t none = std::string::npos;
  const Case cases[] = {
      {"\\q\\r", "qr", 0},   {"x\\", "x\\", none},         {"\\", "\\", none},
      {"\\\\\\", "\\\\", none}, {"a\\t\\\\b\\nc\\", "a\t\\b\nc\\", none},
      {"ab\\\\q\\t\\x\\y", "ab\\q\tx" "y", 7},
  };
  for (const Case& c : cases) {
    std::string out = "kept";
    EXPECT_EQ(AppendUnescaped(out, c.escaped), c.unknown) << c.escaped;
    EXPECT_EQ(out, "kept" + c.plain) << c.escaped;
    EXPECT_EQ(Unescape(c.escaped), c.plain);
  }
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

// Times are read as strtoull reads them; only plain decimal digits count as
// a well-formed time.
TEST(ListingText, TimesReadLikeStrtoull) {
  struct Case {
    std::string field;
    uint64_t value;
    bool decimal;
  };
  const Case cases[] = {
      {"1234", 1234, true},
      {"0", 0, true},
      {"  42x", 42, false},
      {"42x", 42, false},
      {"abc", 0, false},
      {"", 0, false},
      {"+7", 7, false},
      {"-1", UINT64_MAX, false},
      {"2024-06-01T10:00:00Z", 2024, false},
      {"99999999999999999999999", UINT64_MAX, true},
      {"1717200000000\r", 1717200000000, false},
      {"9999999999999999999", 9999999999999999999u, true},
      {"18446744073709551615", UINT64_MAX, true},
      {"18446744073709551616", UINT64_MAX, true},
      {"10000000000000000000x", 10000000000000000000u, false},
      {"0000000000000000000000012", 12, true},
  };
  for (const Case& c : cases) {
    const ListingTime time = ReadTime(c.field);
    EXPECT_EQ(time.ms, c.value) << c.field;
    EXPECT_EQ(time.decimal, c.decimal) << c.field;
  }
}

}  // namespace
