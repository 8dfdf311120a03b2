#include "hotkeys/combo.h"

#include <array>
#include <map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace lirra::hotkeys {
namespace {

const std::map<std::string, unsigned, std::less<>>& modifier_bits() {
  static const std::map<std::string, unsigned, std::less<>> table{
      {"ctrl", MOD_CONTROL}, {"control", MOD_CONTROL}, {"ctl", MOD_CONTROL},
      {"alt", MOD_ALT},      {"shift", MOD_SHIFT},     {"win", MOD_WIN},
      {"super", MOD_WIN},    {"cmd", MOD_WIN},         {"meta", MOD_WIN},
  };
  return table;
}

const std::map<std::string, unsigned, std::less<>>& named_keys() {
  static const std::map<std::string, unsigned, std::less<>> table = [] {
    std::map<std::string, unsigned, std::less<>> t{
        {"delete", 0x2E},     {"del", 0x2E},      {"insert", 0x2D},      {"ins", 0x2D},
        {"home", 0x24},       {"end", 0x23},      {"pageup", 0x21},      {"pgup", 0x21},
        {"pagedown", 0x22},   {"pgdn", 0x22},     {"left", 0x25},        {"up", 0x26},
        {"right", 0x27},      {"down", 0x28},     {"space", 0x20},       {"enter", 0x0D},
        {"return", 0x0D},     {"tab", 0x09},      {"backspace", 0x08},   {"esc", 0x1B},
        {"escape", 0x1B},     {"pause", 0x13},    {"printscreen", 0x2C}, {"prtsc", 0x2C},
        {"scrolllock", 0x91}, {"numlock", 0x90},  {"capslock", 0x14},    {"nummultiply", 0x6A},
        {"numplus", 0x6B},    {"numminus", 0x6D}, {"numdecimal", 0x6E},  {"numdivide", 0x6F},
    };
    for (unsigned n = 0; n <= 9; ++n) t.emplace("num" + std::to_string(n), 0x60 + n);
    return t;
  }();
  return table;
}

// "f1" to "f24", written without leading zeros.
std::optional<unsigned> function_key(std::string_view token) {
  if (token.size() < 2 || token.size() > 3 || token[0] != 'f' || token[1] == '0') {
    return std::nullopt;
  }
  unsigned n = 0;
  for (const char c : token.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n < 1 || n > 24) return std::nullopt;
  return 0x70 + n - 1;
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Only ASCII letters and digits are keys of their own: a non-ASCII letter has no key code that
// means the same key on every keyboard layout, so it is refused as an unknown key.
std::optional<unsigned> main_key_code(std::string_view token) {
  if (const auto f = function_key(token)) return f;
  if (token.size() == 1 && is_ascii_alnum(token[0])) {
    return static_cast<unsigned>(to_upper_ascii(token)[0]);
  }
  const auto& named = named_keys();
  if (const auto it = named.find(token); it != named.end()) return it->second;
  return std::nullopt;
}

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

}  // namespace

Hotkey parse_hotkey(std::string_view combo) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= combo.size()) {
    const size_t plus = combo.find('+', start);
    const size_t end = plus == std::string_view::npos ? combo.size() : plus;
    std::string piece = to_lower(trim(combo.substr(start, end - start)));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    start = end + 1;
  }
  if (pieces.empty()) throw Error("empty hotkey");

  Hotkey key;
  bool have_main = false;
  const auto& mods = modifier_bits();
  for (const auto& piece : pieces) {
    if (const auto it = mods.find(piece); it != mods.end()) {
      key.mods |= it->second;
      continue;
    }
    if (have_main) throw Error("hotkey " + quoted(combo) + " has more than one main key");
    const auto code = main_key_code(piece);
    if (!code) throw Error("unknown hotkey key " + quoted(piece));
    key.vk = *code;
    have_main = true;
  }
  if (!have_main) throw Error("hotkey " + quoted(combo) + " has no main key");
  return key;
}

Hotkey require_modifier(std::string_view combo) {
  const Hotkey key = parse_hotkey(combo);
  if (key.mods == 0) {
    throw Error("hotkey " + quoted(combo) + " needs a modifier (ctrl / alt / shift / win)");
  }
  return key;
}

std::optional<std::string> modifier_token(std::string_view key_name) {
  static const std::map<std::string, std::string, std::less<>> table{
      {"Control_L", "ctrl"}, {"Control_R", "ctrl"}, {"Alt_L", "alt"},     {"Alt_R", "alt"},
      {"Meta_L", "alt"},     {"Meta_R", "alt"},     {"Shift_L", "shift"}, {"Shift_R", "shift"},
      {"Super_L", "win"},    {"Super_R", "win"},    {"Win_L", "win"},     {"Win_R", "win"},
  };
  if (const auto it = table.find(key_name); it != table.end()) return it->second;
  return std::nullopt;
}

bool is_modifier_keysym(std::string_view key_name) {
  return modifier_token(key_name).has_value();
}

std::optional<std::string> main_key_token(std::string_view key_name) {
  static const std::map<std::string, std::string, std::less<>> table = [] {
    std::map<std::string, std::string, std::less<>> t{
        {"Delete", "delete"},
        {"Insert", "insert"},
        {"Home", "home"},
        {"End", "end"},
        {"Prior", "pageup"},
        {"Next", "pagedown"},
        {"Left", "left"},
        {"Up", "up"},
        {"Right", "right"},
        {"Down", "down"},
        {"space", "space"},
        {"Return", "enter"},
        {"KP_Enter", "enter"},
        {"BackSpace", "backspace"},
        {"Tab", "tab"},
        {"Pause", "pause"},
        {"Print", "printscreen"},
        {"Scroll_Lock", "scrolllock"},
        {"Num_Lock", "numlock"},
        {"KP_Multiply", "nummultiply"},
        {"KP_Add", "numplus"},
        {"KP_Subtract", "numminus"},
        {"KP_Decimal", "numdecimal"},
        {"KP_Divide", "numdivide"},
    };
    for (int n = 0; n <= 9; ++n) t.emplace("KP_" + std::to_string(n), "num" + std::to_string(n));
    return t;
  }();
  if (key_name.size() >= 2 && key_name[0] == 'F') {
    const std::string token = "f" + std::string(key_name.substr(1));
    if (function_key(token)) return token;
  }
  if (key_name.size() == 1 && is_ascii_alnum(key_name[0])) return to_lower_ascii(key_name);
  if (const auto it = table.find(key_name); it != table.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> build_combo(const std::set<std::string>& held,
                                       std::string_view key_name) {
  const auto main = main_key_token(key_name);
  if (!main) return std::nullopt;
  std::string combo;
  for (const char* mod : MOD_ORDER) {
    if (held.contains(mod)) combo += std::string(mod) + "+";
  }
  return combo + *main;
}

std::string held_label(const std::set<std::string>& held) {
  std::string label;
  for (const char* mod : MOD_ORDER) {
    if (held.contains(mod)) label += std::string(mod) + " + ";
  }
  return label + "...";
}

}  // namespace lirra::hotkeys
