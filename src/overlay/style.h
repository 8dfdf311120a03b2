#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "store/config.h"

// The caption's appearance: 23 text settings cleaned into a complete style, and the payload of CSS
// custom properties and timing values that the page applies.
namespace lirra::overlay {

// A style is a JSON object of key -> text, in the order of DEFAULT_STYLE.
using Style = Json;

// The keys and their defaults, in order (also the settings "overlay_<key>").
inline constexpr const auto& DEFAULT_STYLE = config::OVERLAY_STYLE_DEFAULTS;

// Highlight colour per viewer-event kind, used when kind_colors is on.
inline constexpr std::array<std::pair<const char*, const char*>, 5> KIND_HIGHLIGHTS{{
    {"chat", "#8be9fd"},
    {"cheer", "#f1fa8c"},
    {"sub", "#ff79c6"},
    {"follow", "#50fa7b"},
    {"redemption", "#bd93f9"},
}};

// The kind's highlight colour; nullopt for any other kind.
std::optional<std::string> kind_highlight(std::string_view kind);

// The default style as an object.
Style default_style();

// Any input (null, an object of any values) into a complete style: unknown keys are ignored and
// a value its key does not accept leaves that key at its default.
Style clean_style(const Json& input = nullptr);

// The cleaned style's payload: 18 CSS values then reveal, hold, tail and fade.
Json style_vars(const Json& input = nullptr);

// The custom property of each CSS payload key, in payload order.
inline constexpr std::array<std::pair<const char*, const char*>, 18> CSS_PROPERTIES{{
    {"align", "--lirra-align"},
    {"scale", "--lirra-scale"},
    {"fontsize", "--lirra-fontsize"},
    {"justify", "--lirra-justify"},
    {"textalign", "--lirra-textalign"},
    {"text", "--lirra-text"},
    {"hl", "--lirra-hl"},
    {"font", "--lirra-font"},
    {"weight", "--lirra-weight"},
    {"transform", "--lirra-transform"},
    {"vh", "--lirra-vh"},
    {"maxw", "--lirra-maxw"},
    {"bg", "--lirra-bg"},
    {"pad", "--lirra-pad"},
    {"stroke", "--lirra-stroke"},
    {"strokecolor", "--lirra-strokecolor"},
    {"popscale", "--lirra-popscale"},
    {"popy", "--lirra-popy"},
}};

// "--lirra-align: center; --lirra-scale: 1; ..." for the page's :root rule.
std::string css_properties(const Json& vars);

// {"reveal": "karaoke", "hold": 2.5, "tail": 1.2, "fade": 0.25}
std::string timing_config(const Json& vars);

// The page with the style's payload baked in.
std::string render_page(const Json& input = nullptr);

// Rounds to 3 decimal places the way the decimal text does (ties to even on the exact value).
double round3(double value);

// JSON in one ASCII line with ", " and ": " separators: the encoding of every live frame.
std::string encode_line(const Json& value);

}  // namespace lirra::overlay
