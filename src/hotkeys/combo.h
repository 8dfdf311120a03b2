#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

// The text form of a global key chord ("ctrl+alt+f9"), its parser, and the pieces that turn
// key events seen by the recording dialog into that form.
namespace lirra::hotkeys {

// Modifier bits and key codes are the Win32 ones: they are what a stored combo means on every
// system, and each platform unit maps them onto its own key service.
inline constexpr unsigned MOD_ALT = 0x1;
inline constexpr unsigned MOD_CONTROL = 0x2;
inline constexpr unsigned MOD_SHIFT = 0x4;
inline constexpr unsigned MOD_WIN = 0x8;

// Canonical modifier order of a recorded combo (_MOD_ORDER).
inline constexpr const char* MOD_ORDER[] = {"ctrl", "alt", "shift", "win"};

struct Hotkey {
  unsigned mods = 0;  // MOD_* bits
  unsigned vk = 0;    // Win32 virtual-key code
  bool operator==(const Hotkey&) const = default;
};

// (modifier mask, virtual-key code) of a combo. Throws lirra::Error with the user-facing reason
// ("empty hotkey", "unknown hotkey key 'x'", ...). A combo without a modifier is valid here.
Hotkey parse_hotkey(std::string_view combo);

// parse_hotkey, and a bare key is refused too: a bare key grabbed system-wide would be taken away
// from every other program.
Hotkey require_modifier(std::string_view combo);

// The modifier token ("ctrl", "alt", "shift", "win") of a modifier key name (X11 keysym names,
// plus Win_L / Win_R), or nullopt for any other key.
std::optional<std::string> modifier_token(std::string_view key_name);
bool is_modifier_keysym(std::string_view key_name);

// The main-key token of a non-modifier key name, or nullopt for a key that cannot be bound
// (punctuation, dead keys, Escape, ...).
std::optional<std::string> main_key_token(std::string_view key_name);

// The canonical combo for the held modifier tokens and a key name, or nullopt when the key cannot
// be bound. An empty `held` gives a bare key.
std::optional<std::string> build_combo(const std::set<std::string>& held,
                                       std::string_view key_name);

// "ctrl + alt + ...": what the recording dialog shows while modifiers are held.
std::string held_label(const std::set<std::string>& held);

}  // namespace lirra::hotkeys
