#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>

namespace lirra {
namespace {

TEST(Text, TrimAndLower) {
  EXPECT_EQ(trim("  Hello \t\n"), "Hello");
  EXPECT_EQ(trim("\u00a0\u3000x y\u2003"), "x y");
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(to_lower("ÄÖÅ VoxCPM"), "äöå voxcpm");
  EXPECT_EQ(trim_lower("  VoxCPM_CPP "), "voxcpm_cpp");
}

TEST(Text, CollapseWhitespaceJoinsEveryUnicodeRunWithOneSpace) {
  EXPECT_EQ(collapse_whitespace("  a \t\n b  "), "a b");
  EXPECT_EQ(collapse_whitespace("\u00c4iti\u00a0\u3000 ja\u2003is\u00e4"), "\u00c4iti ja is\u00e4");
  EXPECT_EQ(collapse_whitespace(" \u2028 "), "");
  EXPECT_EQ(collapse_whitespace("bad\xff  byte"), "bad\xff byte");
}

TEST(Text, NumberFormats) {
  struct Case {
    double value;
    const char* g6;
    const char* shortest;
    const char* as_float;
  };
  const Case cases[] = {
      {2.0, "2", "2", "2.0"},
      {1.25, "1.25", "1.25", "1.25"},
      {60, "60", "60", "60.0"},
      {2.5, "2.5", "2.5", "2.5"},
      {0.1, "0.1", "0.1", "0.1"},
      {1234567.0, "1.23457e+06", "1234567", "1234567.0"},
      {1e20, "1e+20", "1e+20", "1e+20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_g6(c.value), c.g6);
    EXPECT_EQ(format_shortest(c.value), c.shortest);
    EXPECT_EQ(format_float(c.value), c.as_float);
  }
}

TEST(Text, Parse) {
  EXPECT_EQ(parse_int(" 42 "), 42);
  EXPECT_FALSE(parse_int("abc"));
  EXPECT_FALSE(parse_int("12abc"));
  EXPECT_FALSE(parse_int(""));
  EXPECT_EQ(parse_double("2.5"), 2.5);
  EXPECT_FALSE(parse_double("x"));
}

// Only finite numbers come out, so no caller can clamp, compare or cast a NaN or an infinity.
TEST(Text, ParseDoubleIsFiniteOrNothing) {
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {" -0.5 ", -0.5},         {"1e3", 1000.0},
      {"1e308", 1e308},         {"nan", std::nullopt},
      {"NaN", std::nullopt},    {"-nan", std::nullopt},
      {"inf", std::nullopt},    {"-Infinity", std::nullopt},
      {"1e999", std::nullopt},  {"-1e999", std::nullopt},
      {"1e-999", std::nullopt}, {"0x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_double(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
  EXPECT_EQ(to_upper_ascii("get-ÄÖ cpu"), "GET-ÄÖ CPU");
  EXPECT_EQ(to_lower_ascii("HTTP://ÄB\xff.Example"), "http://Äb\xff.example");
  EXPECT_EQ(to_lower("Mixed ASCII"), "mixed ascii");
}

TEST(Text, Utf8Helpers) {
  EXPECT_EQ(last_chars("aäbc", 3), "äbc");
  EXPECT_EQ(char_count("aäb"), 3u);
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_EQ(sanitize_utf8("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(split_lines("a\r\nb\n"), (std::vector<std::string>{"a", "b", ""}));
}

}  // namespace
}  // namespace lirra
