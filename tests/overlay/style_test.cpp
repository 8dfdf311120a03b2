#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "overlay/style.h"
#include "overlay/word_schedule.h"

namespace lirra::overlay {
namespace {

constexpr const char* DEFAULT_PROPERTIES =
    "--lirra-align: center; --lirra-scale: 1; --lirra-fontsize: calc(1 * clamp(28px, 6vw, 84px)); "
    "--lirra-justify: center; --lirra-textalign: center; --lirra-text: #e9ecf5; --lirra-hl: "
    "#8be9fd; --lirra-font: 'Segoe UI', 'Segoe UI', system-ui, sans-serif; --lirra-weight: 800; "
    "--lirra-transform: none; --lirra-vh: 2.5em; --lirra-maxw: 92vw; --lirra-bg: transparent; "
    "--lirra-pad: 0; --lirra-stroke: 0px; --lirra-strokecolor: #000000; --lirra-popscale: 1.12; "
    "--lirra-popy: -.04em;";

TEST(OverlayStyle, NothingUsableGivesExactlyTheDefaults) {
  const Style defaults = default_style();
  ASSERT_EQ(defaults.size(), 23u);
  for (const Json& input : {Json(nullptr), Json::object(), Json{{"colour", "#fff"}, {"x", 1}},
                            Json::array({1, 2}), Json("position")}) {
    EXPECT_EQ(clean_style(input), defaults) << input.dump();
    EXPECT_EQ(clean_style(input).dump(), defaults.dump()) << "key order";
  }
}

// One key at a time: the raw value and what the cleaned style keeps.
struct Case {
  const char* key;
  Json raw;
  const char* kept;
};

class CleanOneKey : public ::testing::TestWithParam<Case> {};

TEST_P(CleanOneKey, KeepsTheNormalisedValueOrTheDefault) {
  const Case& c = GetParam();
  Json input = Json::object();
  input[c.key] = c.raw;
  EXPECT_EQ(clean_style(input)[c.key], c.kept) << c.key << " = " << c.raw.dump();
}

const double NaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, CleanOneKey,
    ::testing::Values(
        Case{"position", "Bottom", "bottom"}, Case{"position", "TOP", "top"},
        Case{"position", "up", "middle"}, Case{"position", nullptr, "middle"},
        Case{"text_align", "Right", "right"}, Case{"rows", 3, "3"}, Case{"rows", "1", "1"},
        Case{"rows", 4, "2"}, Case{"rows", 2.0, "2"}, Case{"max_width", 120, "100"},
        Case{"max_width", 39.5, "40"}, Case{"max_width", "wide", "92"},
        Case{"max_width", "inf", "92"}, Case{"max_width", "nan", "92"},
        Case{"max_width", NaN, "92"}, Case{"max_width", "95.5", "96"},
        Case{"max_width", 94.5, "94"}, Case{"font_px", " 48 ", "48"}, Case{"font_px", "500", "400"},
        Case{"font_px", "abc", "0"}, Case{"font_px", -3, "0"}, Case{"font_weight", "2.5", "100"},
        Case{"font_weight", true, "800"}, Case{"bg_opacity", "3.5", "4"},
        Case{"bg_opacity", "2.5", "2"}, Case{"outline_width", 99, "8"},
        Case{"text_color", "#ABC", "#ABC"}, Case{"text_color", "#a1B2c3", "#a1B2c3"},
        Case{"text_color", "ABC", "#e9ecf5"}, Case{"text_color", "#ABCD", "#e9ecf5"},
        Case{"text_color", "", "#e9ecf5"}, Case{"text_color", "#ggg", "#e9ecf5"},
        Case{"text_color", nullptr, "#e9ecf5"}, Case{"highlight_color", "#fff;}", "#8be9fd"},
        Case{"uppercase", "ON", "on"}, Case{"uppercase", "yes", "off"},
        Case{"reveal", "Typewriter", "typewriter"}, Case{"hold_seconds", 2, "2.0"},
        Case{"hold_seconds", "0.1234", "0.123"}, Case{"hold_seconds", 20, "15.0"},
        Case{"hold_seconds", -1, "0.0"}, Case{"hold_seconds", "0.0004", "0.0"},
        Case{"hold_seconds", "soon", "2.5"}, Case{"hold_seconds", "nan", "2.5"},
        Case{"tail_seconds", "1", "1.0"}, Case{"fade_seconds", 1, "1.0"},
        Case{"fade_seconds", 7, "3.0"}, Case{"fade_seconds", Json::array({1}), "0.25"},
        Case{"font_family", "Comic Sans MS", "Comic Sans MS"}, Case{"font_family", 12, "12"}));

TEST(OverlayStyle, ARejectedValueResetsThatKeyAloneToItsDefault) {
  Style current = clean_style(Json{{"position", "top"}, {"rows", "3"}});
  current["position"] = "up";
  const Style cleaned = clean_style(current);
  EXPECT_EQ(cleaned["position"], "middle");
  EXPECT_EQ(cleaned["rows"], "3");
}

TEST(OverlayStyle, DefaultPayloadAndRenderedPage) {
  const Json vars = style_vars();
  EXPECT_EQ(css_properties(vars), DEFAULT_PROPERTIES);
  EXPECT_EQ(timing_config(vars),
            R"({"reveal": "karaoke", "hold": 2.5, "tail": 1.2, "fade": 0.25})");
  ASSERT_EQ(vars.size(), 22u);
  EXPECT_EQ(vars.begin().key(), "align");

  const std::string page = render_page();
  EXPECT_NE(page.find(":root { " + std::string(DEFAULT_PROPERTIES) + " }"), std::string::npos);
  EXPECT_NE(page.find(R"({"reveal": "karaoke", "hold": 2.5, "tail": 1.2, "fade": 0.25})"),
            std::string::npos);
  EXPECT_EQ(page.find("__LIRRA_"), std::string::npos);
  EXPECT_NE(page.find("<title>Lirra overlay</title>"), std::string::npos);
  // Self-contained: nothing is loaded from anywhere else.
  for (const char* outside : {"http://", "https://", "<link", "@import", "src=\"", "url("}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

TEST(OverlayStyle, PayloadValuesFollowTheStyle) {
  struct Expect {
    Json style;
    const char* key;
    Json value;
  };
  const Expect cases[] = {
      {{{"font_px", "48"}}, "fontsize", "48px"},
      {{{"font_px", "0"}, {"font_size", "large"}},
       "fontsize",
       "calc(1.5 * clamp(28px, 6vw, 84px))"},
      {{{"font_size", "small"}}, "scale", "0.7"},
      {{{"position", "top"}}, "align", "flex-start"},
      {{{"position", "bottom"}}, "align", "flex-end"},
      {{{"text_align", "left"}}, "justify", "flex-start"},
      {{{"text_align", "right"}}, "textalign", "right"},
      {{{"rows", "3"}}, "vh", "3.75em"},
      {{{"rows", "1"}}, "vh", "1.25em"},
      {{{"max_width", "60"}}, "maxw", "60vw"},
      {{{"uppercase", "on"}}, "transform", "uppercase"},
      {{{"bg_enabled", "on"}, {"bg_color", "#fff"}, {"bg_opacity", 100}},
       "bg",
       "rgba(255, 255, 255, 1.0)"},
      {{{"bg_enabled", "on"}}, "bg", "rgba(0, 0, 0, 0.6)"},
      {{{"bg_enabled", "on"}, {"bg_opacity", 0}, {"bg_color", "#10a0Ff"}},
       "bg",
       "rgba(16, 160, 255, 0.0)"},
      {{{"bg_enabled", "on"}}, "pad", "0.35em 0.6em"},
      {{{"bg_enabled", "off"}, {"bg_color", "#fff"}}, "bg", "transparent"},
      {{{"outline_width", "3"}}, "stroke", "3px"},
      {{{"highlight_pop", "off"}}, "popscale", "1"},
      {{{"highlight_pop", "off"}}, "popy", "0"},
      {{{"hold_seconds", "20"}}, "hold", 15.0},
      {{{"reveal", "all"}}, "reveal", "all"},
      {{{"font_family", "Comic Sans MS\"; } body { x: '"}},
       "font",
       "'Comic Sans MS  body  x', 'Segoe UI', system-ui, sans-serif"},
      {{{"font_family", "Comic Sans MS';}"}},
       "font",
       "'Comic Sans MS', 'Segoe UI', system-ui, sans-serif"},
      {{{"font_family", "   "}}, "font", "'Segoe UI', 'Segoe UI', system-ui, sans-serif"},
      {{{"font_family", "Noto Sans JP ゴシック_1"}},
       "font",
       "'Noto Sans JP ゴシック_1', 'Segoe UI', system-ui, sans-serif"},
  };
  for (const Expect& c : cases) {
    EXPECT_EQ(style_vars(c.style)[c.key], c.value) << c.style.dump();
  }
}

TEST(OverlayStyle, HostileFontNamesCannotReachTheCss) {
  const std::string hostile = std::string(10000, 'a') + "'\"{};<>/\\\n" + std::string(50, '}');
  const std::string font = style_vars(Json{{"font_family", hostile}})["font"];
  EXPECT_TRUE(font.starts_with("'" + std::string(10000, 'a') + "', 'Segoe UI'"));
  // The closing quote of the name is the first quote, brace, semicolon or angle bracket.
  EXPECT_EQ(font.find_first_of("\"'{};<>\\\n", 1), font.find("', 'Segoe UI'"));
  const std::string page = render_page(Json{{"font_family", hostile}});
  EXPECT_NE(
      page.find(":root { " + css_properties(style_vars(Json{{"font_family", hostile}})) + " }"),
      std::string::npos);
}

TEST(OverlayStyle, KindHighlights) {
  EXPECT_EQ(kind_highlight("cheer"), "#f1fa8c");
  EXPECT_EQ(kind_highlight("redemption"), "#bd93f9");
  EXPECT_EQ(kind_highlight("superchat"), std::nullopt);
  EXPECT_EQ(kind_highlight(""), std::nullopt);
}

TEST(WordSchedule, SpreadsTheDurationByCharacters) {
  EXPECT_EQ(word_schedule("Hello big world", 2.0),
            (std::vector<WordTiming>{
                {"Hello", 0.0, 0.769}, {"big", 0.769, 1.231}, {"world", 1.231, 2.0}}));
  // Code points, not bytes; punctuation stays on its word; any white space splits.
  EXPECT_EQ(word_schedule("  héé\t\u3000ab,\n", 1.0),
            (std::vector<WordTiming>{{"héé", 0.0, 0.5}, {"ab,", 0.5, 1.0}}));
  EXPECT_TRUE(word_schedule("", 3.0).empty());
  EXPECT_TRUE(word_schedule(" \n ", 3.0).empty());
  EXPECT_TRUE(word_schedule("words here", 0.0).empty());
  EXPECT_TRUE(word_schedule("words here", -1.0).empty());
  EXPECT_TRUE(word_schedule("words here", std::nan("")).empty());
}

TEST(WordSchedule, EntriesAreContiguousAndCoverTheClip) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += std::string(1 + i % 7, 'x') + " ";
  const auto words = word_schedule(text, 7.3);
  ASSERT_EQ(words.size(), 60u);
  EXPECT_EQ(words.front().start, 0.0);
  EXPECT_EQ(words.back().end, 7.3);
  for (size_t i = 1; i < words.size(); ++i) {
    EXPECT_EQ(words[i].start, words[i - 1].end);
    EXPECT_LE(words[i].start, words[i].end);
  }
}

TEST(FrameEncoding, OneAsciiLineWithSpacedSeparators) {
  const Json frame = {{"type", "speak"},
                      {"text", "caf\u00e9 <script>\n"},
                      {"n", 2.0},
                      {"words", Json::array({Json{{"w", "a"}}})}};
  EXPECT_EQ(
      encode_line(frame),
      R"({"type": "speak", "text": "caf\u00e9 <script>\n", "n": 2.0, "words": [{"w": "a"}]})");
  EXPECT_EQ(encode_line(Json{{"bad", std::string("\xff")}}), R"({"bad": "\ufffd"})");
}

}  // namespace
}  // namespace lirra::overlay
