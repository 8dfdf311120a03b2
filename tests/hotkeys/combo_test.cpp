#include "hotkeys/combo.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"

namespace lirra::hotkeys {
namespace {

struct ParseCase {
  std::string combo;
  unsigned mods;
  unsigned vk;
};

TEST(ParseHotkey, AcceptsEveryKeyFormAndModifierSpelling) {
  const ParseCase cases[] = {
      {" Ctrl + Alt + F9 ", MOD_CONTROL | MOD_ALT, 0x78},
      {"ctrl+alt+f9", MOD_CONTROL | MOD_ALT, 0x78},
      {"ctrl++a", MOD_CONTROL, 'A'},
      {"+ctrl+a+", MOD_CONTROL, 'A'},
      {"alt+ctrl+alt+f1", MOD_CONTROL | MOD_ALT, 0x70},
      {"control+shift+f24", MOD_CONTROL | MOD_SHIFT, 0x87},
      {"ctl+7", MOD_CONTROL, '7'},
      {"win+num5", MOD_WIN, 101},
      {"super+cmd+meta+z", MOD_WIN, 'Z'},
      {"f9", 0, 0x78},
      {"shift+PgDn", MOD_SHIFT, 0x22},
      {"alt+numdivide", MOD_ALT, 0x6F},
      {"ctrl+escape", MOD_CONTROL, 0x1B},
      {"ctrl+capslock", MOD_CONTROL, 0x14},
      {"ctrl+\t space", MOD_CONTROL, 0x20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combo);
    const Hotkey key = parse_hotkey(c.combo);
    EXPECT_EQ(key.mods, c.mods);
    EXPECT_EQ(key.vk, c.vk);
  }
}

struct FailCase {
  std::string combo;
  std::string message;
};

std::string failure_of(const std::string& combo, Hotkey (*check)(std::string_view)) {
  try {
    check(combo);
  } catch (const Error& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(ParseHotkey, RefusesWithTheMessageTheUserSees) {
  const std::string thousand_plus(1000, '+');
  const FailCase cases[] = {
      {"", "empty hotkey"},
      {" + + ", "empty hotkey"},
      {thousand_plus, "empty hotkey"},
      {"alt+shift", "hotkey 'alt+shift' has no main key"},
      {"ctrl+a+xyz", "hotkey 'ctrl+a+xyz' has more than one main key"},
      {"ctrl+f25", "unknown hotkey key 'f25'"},
      {"ctrl+f0", "unknown hotkey key 'f0'"},
      {"ctrl+f01", "unknown hotkey key 'f01'"},
      {"ctrl+hyper", "unknown hotkey key 'hyper'"},
      {"ctrl+;", "unknown hotkey key ';'"},
      {"ctrl+\xC3\x89", "unknown hotkey key '\xC3\xA9'"},  // É, lower-cased in the message
      {"ctrl+\xC3\x9F", "unknown hotkey key '\xC3\x9F'"},  // ß: no single upper-case key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combo.substr(0, 40));
    EXPECT_EQ(failure_of(c.combo, &parse_hotkey), c.message);
  }
}

TEST(RequireModifier, RefusesABareKeyAndPassesParseFailuresThrough) {
  EXPECT_EQ(failure_of("f9", &require_modifier),
            "hotkey 'f9' needs a modifier (ctrl / alt / shift / win)");
  EXPECT_EQ(failure_of(" Space ", &require_modifier),
            "hotkey ' Space ' needs a modifier (ctrl / alt / shift / win)");
  EXPECT_EQ(failure_of("alt+shift", &require_modifier), "hotkey 'alt+shift' has no main key");
  EXPECT_EQ(require_modifier("shift+f9"), (Hotkey{MOD_SHIFT, 0x78}));
}

TEST(Recording, KeyNamesBecomeTokens) {
  EXPECT_TRUE(is_modifier_keysym("Control_R"));
  EXPECT_TRUE(is_modifier_keysym("Meta_L"));
  EXPECT_TRUE(is_modifier_keysym("Win_L"));
  EXPECT_FALSE(is_modifier_keysym("F9"));
  EXPECT_EQ(modifier_token("Meta_R"), "alt");
  EXPECT_EQ(modifier_token("Super_L"), "win");

  const std::pair<std::string, std::optional<std::string>> names[] = {
      {"F1", "f1"},
      {"F24", "f24"},
      {"F25", std::nullopt},
      {"F0", std::nullopt},
      {"a", "a"},
      {"Q", "q"},
      {"5", "5"},
      {"Prior", "pageup"},
      {"Next", "pagedown"},
      {"KP_Enter", "enter"},
      {"Return", "enter"},
      {"KP_7", "num7"},
      {"KP_Add", "numplus"},
      {"Print", "printscreen"},
      {"space", "space"},
      {"Escape", std::nullopt},
      {"Caps_Lock", std::nullopt},
      {"semicolon", std::nullopt},
      {"dead_acute", std::nullopt},
      {"eacute", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, token] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(main_key_token(name), token);
  }
}

TEST(Recording, CombosAreCanonicalWhateverOrderTheModifiersWentDown) {
  EXPECT_EQ(build_combo({"shift", "ctrl"}, "F9"), "ctrl+shift+f9");
  EXPECT_EQ(build_combo({"win", "alt", "shift", "ctrl"}, "KP_0"), "ctrl+alt+shift+win+num0");
  EXPECT_EQ(build_combo({}, "F9"), "f9");
  EXPECT_EQ(build_combo({"ctrl"}, "Escape"), std::nullopt);
  EXPECT_EQ(held_label({"alt", "ctrl"}), "ctrl + alt + ...");
  // Whatever recording builds, the parser takes back.
  for (const char* name : {"F12", "x", "0", "Delete", "KP_Divide", "Scroll_Lock", "Up"}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(require_modifier(*build_combo({"ctrl", "alt"}, name)));
  }
}

}  // namespace
}  // namespace lirra::hotkeys
