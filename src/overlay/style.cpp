#include "overlay/style.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text.h"
#include "overlay/page_resource.h"
#include "store/settings.h"

namespace lirra::overlay {

namespace {

enum class Kind { Choice, Colour, Integer, Number, Text };

struct Rule {
  Kind kind;
  std::array<const char*, 3> choices{};  // unused places stay null
  double low = 0;
  double high = 0;
};

const Rule& rule_for(std::string_view key) {
  static const Rule on_off{Kind::Choice, {"off", "on"}};
  static const Rule colour{Kind::Colour};
  static const std::array<std::pair<const char*, Rule>, 23> rules{{
      {"position", {Kind::Choice, {"top", "middle", "bottom"}}},
      {"text_align", {Kind::Choice, {"left", "center", "right"}}},
      {"rows", {Kind::Choice, {"1", "2", "3"}}},
      {"max_width", {Kind::Integer, {}, 40, 100}},
      {"font_size", {Kind::Choice, {"small", "medium", "large"}}},
      {"font_px", {Kind::Integer, {}, 0, 400}},
      {"font_family", {Kind::Text}},
      {"font_weight", {Kind::Integer, {}, 100, 900}},
      {"uppercase", on_off},
      {"text_color", colour},
      {"highlight_color", colour},
      {"bg_enabled", on_off},
      {"bg_color", colour},
      {"bg_opacity", {Kind::Integer, {}, 0, 100}},
      {"outline_width", {Kind::Integer, {}, 0, 8}},
      {"outline_color", colour},
      {"highlight_pop", on_off},
      {"reveal", {Kind::Choice, {"karaoke", "typewriter", "all"}}},
      {"hold_seconds", {Kind::Number, {}, 0, 15}},
      {"tail_seconds", {Kind::Number, {}, 0, 15}},
      {"fade_seconds", {Kind::Number, {}, 0, 3}},
      {"kind_colors", on_off},
      {"show_label", on_off},
  }};
  for (const auto& [name, rule] : rules) {
    if (key == name) return rule;
  }
  static const Rule unknown{Kind::Text};
  return unknown;
}

bool is_known_key(std::string_view key) {
  return std::any_of(DEFAULT_STYLE.begin(), DEFAULT_STYLE.end(),
                     [&](const auto& entry) { return key == entry.first; });
}

// A number from a JSON number or its decimal text; nullopt for anything else and for NaN or
// infinity, so no such value can reach the CSS.
std::optional<double> read_number(const Json& value) {
  if (value.is_number()) {
    const double x = value.get<double>();
    return std::isfinite(x) ? std::optional(x) : std::nullopt;
  }
  if (value.is_string()) return parse_double(value.get<std::string>());
  return std::nullopt;
}

bool is_colour(const std::string& text) {
  if (text.size() != 4 && text.size() != 7) return false;
  if (text[0] != '#') return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::optional<std::string> validate(const Rule& rule, const Json& value) {
  switch (rule.kind) {
    case Kind::Choice: {
      const std::string text = to_lower(settings::json_to_text(value));
      for (const char* choice : rule.choices) {
        if (choice != nullptr && text == choice) return text;
      }
      return std::nullopt;
    }
    case Kind::Colour: {
      if (value.is_null()) return std::nullopt;
      std::string text = settings::json_to_text(value);
      return is_colour(text) ? std::optional(std::move(text)) : std::nullopt;
    }
    case Kind::Integer: {
      const auto x = read_number(value);
      if (!x) return std::nullopt;
      // nearbyint rounds a half to the even neighbour in the default rounding mode.
      const double n = std::clamp(std::nearbyint(*x), rule.low, rule.high);
      return std::to_string(static_cast<long long>(n));
    }
    case Kind::Number: {
      const auto x = read_number(value);
      if (!x) return std::nullopt;
      return format_float(round3(std::clamp(*x, rule.low, rule.high)));
    }
    case Kind::Text:
      return settings::json_to_text(value);
  }
  return std::nullopt;
}

std::string font_stack(const std::string& name) {
  std::string kept;
  kept.reserve(name.size());
  int32_t i = 0;
  const auto length = static_cast<int32_t>(name.size());
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(name.data(), i, length, c);
    if (c < 0) continue;
    if (u_isalnum(c) || c == '_' || c == ' ' || c == '-') kept.append(name, start, i - start);
  }
  std::string family = trim(kept);
  if (family.empty()) family = "Segoe UI";
  return "'" + family + "', 'Segoe UI', system-ui, sans-serif";
}

std::string panel_colour(const std::string& colour, const std::string& opacity) {
  std::string hex = colour.starts_with('#') ? colour.substr(1) : colour;
  if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  if (hex.size() != 6) return "rgba(0, 0, 0, 0)";
  const auto channel = [&](int at) {
    return std::to_string(std::strtol(hex.substr(at, 2).c_str(), nullptr, 16));
  };
  const double alpha = round3(std::clamp(std::atof(opacity.c_str()) / 100.0, 0.0, 1.0));
  return "rgba(" + channel(0) + ", " + channel(2) + ", " + channel(4) + ", " + format_float(alpha) +
         ")";
}

std::string pick(const std::string& value,
                 std::initializer_list<std::pair<const char*, const char*>> table) {
  for (const auto& [from, to] : table) {
    if (value == from) return to;
  }
  return table.begin()->second;
}

void encode_into(std::string& out, const Json& value) {
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += Json(key).dump(-1, ' ', true, Json::error_handler_t::replace);
      out += ": ";
      encode_into(out, member);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& member : value) {
      if (!first) out += ", ";
      first = false;
      encode_into(out, member);
    }
    out += ']';
  } else {
    out += value.dump(-1, ' ', true, Json::error_handler_t::replace);
  }
}

}  // namespace

double round3(double value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return std::strtod(buf, nullptr);
}

std::string encode_line(const Json& value) {
  std::string out;
  encode_into(out, value);
  return out;
}

std::optional<std::string> kind_highlight(std::string_view kind) {
  for (const auto& [name, colour] : KIND_HIGHLIGHTS) {
    if (kind == name) return colour;
  }
  return std::nullopt;
}

Style default_style() {
  Style style = Json::object();
  for (const auto& [key, value] : DEFAULT_STYLE) style[key] = value;
  return style;
}

Style clean_style(const Json& input) {
  Style style = default_style();
  if (!input.is_object()) return style;
  for (const auto& [key, value] : input.items()) {
    if (!is_known_key(key)) continue;
    if (auto cleaned = validate(rule_for(key), value)) style[key] = std::move(*cleaned);
  }
  return style;
}

Json style_vars(const Json& input) {
  const Style s = clean_style(input);
  const auto get = [&](const char* key) { return s[key].get<std::string>(); };
  const bool bg_on = get("bg_enabled") == "on";
  const bool pop = get("highlight_pop") == "on";
  const std::string scale =
      pick(get("font_size"), {{"medium", "1"}, {"small", "0.7"}, {"large", "1.5"}});
  const std::string justify = pick(
      get("text_align"), {{"center", "center"}, {"left", "flex-start"}, {"right", "flex-end"}});

  Json vars = Json::object();
  vars["align"] =
      pick(get("position"), {{"middle", "center"}, {"top", "flex-start"}, {"bottom", "flex-end"}});
  vars["scale"] = scale;
  vars["fontsize"] = get("font_px") != "0" ? get("font_px") + "px"
                                           : "calc(" + scale + " * clamp(28px, 6vw, 84px))";
  vars["justify"] = justify;
  vars["textalign"] = get("text_align");
  vars["text"] = get("text_color");
  vars["hl"] = get("highlight_color");
  vars["font"] = font_stack(get("font_family"));
  vars["weight"] = get("font_weight");
  vars["transform"] = get("uppercase") == "on" ? "uppercase" : "none";
  vars["vh"] = pick(get("rows"), {{"2", "2.5em"}, {"1", "1.25em"}, {"3", "3.75em"}});
  vars["maxw"] = get("max_width") + "vw";
  vars["bg"] = bg_on ? panel_colour(get("bg_color"), get("bg_opacity")) : "transparent";
  vars["pad"] = bg_on ? "0.35em 0.6em" : "0";
  vars["stroke"] = get("outline_width") + "px";
  vars["strokecolor"] = get("outline_color");
  vars["popscale"] = pop ? "1.12" : "1";
  vars["popy"] = pop ? "-.04em" : "0";
  vars["reveal"] = get("reveal");
  vars["hold"] = std::strtod(get("hold_seconds").c_str(), nullptr);
  vars["tail"] = std::strtod(get("tail_seconds").c_str(), nullptr);
  vars["fade"] = std::strtod(get("fade_seconds").c_str(), nullptr);
  return vars;
}

std::string css_properties(const Json& vars) {
  std::string out;
  for (const auto& [key, property] : CSS_PROPERTIES) {
    if (!out.empty()) out += ' ';
    out += property;
    out += ": ";
    out += vars[key].get<std::string>();
    out += ';';
  }
  return out;
}

std::string timing_config(const Json& vars) {
  Json timing = Json::object();
  for (const char* key : {"reveal", "hold", "tail", "fade"}) timing[key] = vars[key];
  return encode_line(timing);
}

std::string render_page(const Json& input) {
  const Json vars = style_vars(input);
  const std::string css = css_properties(vars);
  const std::string config = timing_config(vars);
  std::string page(PAGE_HTML);
  const auto replace_all = [&page](std::string_view token, const std::string& with) {
    for (size_t at = page.find(token); at != std::string::npos;
         at = page.find(token, at + with.size())) {
      page.replace(at, token.size(), with);
    }
  };
  replace_all("__LIRRA_STYLE__", css);
  replace_all("__LIRRA_CONFIG__", config);
  return page;
}

}  // namespace lirra::overlay
