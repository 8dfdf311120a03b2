// Global hotkeys: the table of actions, the rows' texts, apply / commit / record, and the
// actions themselves. Every function here runs on the UI thread; the reward actions call the
// backend on a "lirra-hk-rewards" worker and post their result back.

#include <exception>
#include <set>

#include "base/error.h"
#include "base/text.h"
#include "base/threads.h"
#include "core/app_state.h"
#include "core/lirra_app.h"
#include "hotkeys/combo.h"
#include "hotkeys/hotkey_manager.h"
#include "store/config.h"
#include "store/settings.h"

namespace lirra {
namespace {

std::string on_off(bool on) {
  return on ? "on" : "off";
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
  return out;
}

// What two rows are compared by: the parsed chord, so "Ctrl + Alt + F9" and "alt+ctrl+f9" are one;
// a row that does not parse by its lower-cased text.
std::string chord_identity(const std::string& text) {
  try {
    const hotkeys::Hotkey key = hotkeys::parse_hotkey(text);
    return std::to_string(key.mods) + ":" + std::to_string(key.vk);
  } catch (const Error&) {
    return "text:" + to_lower(text);
  }
}

// "ctrl+alt+f8 switches virtual terminals on this system — pick another key", one phrase per
// reason the system gave, its combos joined.
std::vector<std::string> refusal_phrases(const std::vector<hotkeys::Refusal>& refused) {
  using hotkeys::GrabResult;
  struct Wording {
    GrabResult reason;
    const char* one;
    const char* several;
  };
  static constexpr Wording WORDINGS[] = {
      {GrabResult::switches_vt, "switches virtual terminals on this system",
       "switch virtual terminals on this system"},
      {GrabResult::ends_server, "ends the X session on this system",
       "end the X session on this system"},
      {GrabResult::not_on_keyboard, "is not on this keyboard", "are not on this keyboard"},
  };
  std::vector<std::string> phrases;
  for (const Wording& wording : WORDINGS) {
    std::vector<std::string> combos;
    for (const auto& refusal : refused) {
      if (refusal.reason == wording.reason) combos.push_back(refusal.combo);
    }
    if (combos.empty()) continue;
    const bool one = combos.size() == 1;
    phrases.push_back(joined(combos, ", ") + " " + (one ? wording.one : wording.several) +
                      " \u2014 pick " + (one ? "another key" : "other keys"));
  }
  return phrases;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& LirraApp::_read_labels() {
  static const std::vector<std::pair<std::string, std::string>> labels{
      {"chat", "Chat"},     {"redemption", "Redeem"},    {"cheer", "Cheer"},       {"sub", "Sub"},
      {"follow", "Follow"}, {"superchat", "Super Chat"}, {"member", "Membership"},
  };
  return labels;
}

const std::vector<LirraApp::HotkeySpec>& LirraApp::_hk_specs() {
  static const std::vector<HotkeySpec> specs = [] {
    // The default combos come from the store's master table, in the same row order, in the
    // family this system delivers.
    const bool ctrl_alt = hotkeys::ships_ctrl_alt_chords();
    const auto default_of = [ctrl_alt](const std::string& action) {
      for (const auto& row : config::HOTKEY_DEFAULTS) {
        if (action == row.action) return std::string(ctrl_alt ? row.ctrl_alt : row.ctrl_shift);
      }
      return std::string();
    };
    const auto row = [&](const std::string& action, std::string label,
                         std::function<void(LirraApp&)> fn) {
      return HotkeySpec{"hotkey_" + action, default_of(action), std::move(label), std::move(fn)};
    };
    std::vector<HotkeySpec> t{
        row("disable_rewards", "Rewards OFF", [](LirraApp& a) { a._hk_rewards_set(false); }),
        row("enable_rewards", "Rewards ON", [](LirraApp& a) { a._hk_rewards_set(true); }),
        row("toggle_rewards", "Rewards toggle", [](LirraApp& a) { a._hk_rewards_toggle(); }),
        row("toggle_tts", "Mute TTS (all speech)", [](LirraApp& a) { a._toggle_tts(); }),
    };
    for (const auto& [kind, label] : _read_labels()) {
      t.push_back(row("read_" + kind, "Read: " + label,
                      [kind = kind](LirraApp& a) { a._hk_toggle_read(kind); }));
    }
    t.push_back(row("ttsonly_twitch", "Twitch: !tts-only",
                    [](LirraApp& a) { a._hk_toggle_cmdonly("twitch"); }));
    t.push_back(row("ttsonly_youtube", "YouTube: !tts-only",
                    [](LirraApp& a) { a._hk_toggle_cmdonly("youtube"); }));
    return t;
  }();
  return specs;
}

namespace {

// The stored combo of a row (a value that is not text reads as its text form), or the default
// when nothing is stored. A cleared row is stored as "" and stays unbound.
std::string stored_combo(const LirraApp::HotkeySpec& spec) {
  return settings::get_text(spec.key, spec.default_combo);
}

const LirraApp::HotkeySpec* spec_of(const std::string& key) {
  for (const auto& spec : LirraApp::_hk_specs()) {
    if (spec.key == key) return &spec;
  }
  return nullptr;
}

}  // namespace

std::string LirraApp::hk_text(const std::string& key) const {
  if (const auto it = state_->hk_vars.find(key); it != state_->hk_vars.end()) return it->second;
  const HotkeySpec* spec = spec_of(key);
  return spec ? stored_combo(*spec) : "";
}

void LirraApp::set_hk_text(const std::string& key, const std::string& text) {
  state_->hk_vars[key] = text;
}

bool LirraApp::global_hotkeys_on() const {
  return state_->global_hotkeys_on;
}

std::string LirraApp::hk_status() const {
  return state_->hk_status;
}

bool LirraApp::hotkeys_running() const {
  return state_->hotkeys != nullptr;
}

void LirraApp::_apply_hotkeys() {
  State& s = *state_;
  const auto show = [&](const std::string& status) {
    s.hk_status = status;
    if (s.view) s.view->hotkeys_changed();
  };
  if (s.hotkeys) {
    s.hotkeys->stop();
    s.hotkeys.reset();
  }
  if (!s.global_hotkeys_on) return show("Global hotkeys off.");

  auto manager = std::make_unique<hotkeys::HotkeyManager>(
      [this](std::function<void()> fn) { post(std::move(fn)); });
  std::set<std::string> taken;
  std::vector<std::string> duplicates;
  std::vector<std::string> refused;
  int bound = 0;
  for (const auto& spec : _hk_specs()) {
    const std::string text = trim(hk_text(spec.key));
    if (text.empty()) continue;
    if (!taken.insert(chord_identity(text)).second) {
      duplicates.push_back(text);
      continue;
    }
    ++bound;
    // A bare key from a hand-edited settings file would be taken from every other program.
    try {
      hotkeys::require_modifier(text);
    } catch (const Error&) {
      refused.push_back(text);
      continue;
    }
    manager->bind(text, [this, action = spec.action] { action(*this); });
  }
  if (bound == 0) return show("No hotkeys set.");

  manager->start();
  if (manager->unavailable()) {
    s.hotkeys = std::move(manager);
    return show(*s.hotkeys->unavailable());
  }
  std::vector<std::string> invalid = refused;
  invalid.insert(invalid.end(), manager->invalid().begin(), manager->invalid().end());
  std::vector<std::string> problems = refusal_phrases(manager->refused());
  if (!manager->failed().empty()) {
    problems.push_back("in use by another app: " + joined(manager->failed(), ", "));
  }
  if (!invalid.empty()) problems.push_back("invalid: " + joined(invalid, ", "));
  if (!duplicates.empty()) problems.push_back("duplicate: " + joined(duplicates, ", "));
  s.hotkeys = std::move(manager);
  if (!problems.empty()) {
    const std::string message = "Some hotkeys didn't register (" + joined(problems, "; ") + ").";
    show(message);
    _show_notice(message);
    return;
  }
  show("Active (" + std::to_string(bound) + (bound == 1 ? " hotkey)." : " hotkeys)."));
}

bool LirraApp::_commit_hotkeys() {
  State& s = *state_;
  for (const auto& spec : _hk_specs()) {
    const std::string text = trim(hk_text(spec.key));
    if (text.empty()) continue;
    try {
      hotkeys::require_modifier(text);
    } catch (const Error& e) {
      s.hk_vars[spec.key] = stored_combo(spec);
      s.hk_status = std::string("Invalid hotkey: ") + e.what();
      if (s.view) s.view->hotkeys_changed();
      return false;
    }
  }
  bool stored = false;
  for (const auto& spec : _hk_specs()) {
    const std::string text = trim(hk_text(spec.key));
    s.hk_vars[spec.key] = text;
    if (text != stored_combo(spec)) {
      settings::set(spec.key, text);
      stored = true;
    }
  }
  // Moving between rows without changing anything does not re-register the chords.
  if (stored) {
    _apply_hotkeys();
  } else if (s.view) {
    s.view->hotkeys_changed();
  }
  return true;
}

void LirraApp::_record_hotkey(const std::string& key,
                              const std::function<std::optional<std::string>()>& capture) {
  State& s = *state_;
  // A registered chord goes to the hotkey service, never to the dialog: pause them all.
  if (s.hotkeys) {
    try {
      s.hotkeys->stop();
    } catch (...) {
    }
    s.hotkeys.reset();
  }
  const std::optional<std::string> combo = capture ? capture() : std::nullopt;
  if (combo) {
    s.hk_vars[key] = *combo;
    settings::set(key, *combo);
  }
  // Also after a cancel, so the paused chords come back.
  _apply_hotkeys();
}

void LirraApp::_clear_hotkey(const std::string& key) {
  state_->hk_vars[key] = "";
  _commit_hotkeys();
}

void LirraApp::_toggle_global_hotkeys(bool on) {
  state_->global_hotkeys_on = on;
  settings::set("global_hotkeys", on);
  _apply_hotkeys();
}

// ---- Reward actions ----

namespace {
constexpr const char* CONNECT_TWITCH_FIRST = "Connect Twitch first to use reward hotkeys.";
}  // namespace

void LirraApp::_hk_rewards_set(bool enabled) {
  State& s = *state_;
  if (s.hk_busy) return;
  const std::optional<stream::BackendSession> session = live_session("twitch");
  if (!session) return _set_status(CONNECT_TWITCH_FIRST);
  s.hk_busy = true;
  _set_status("Turning channel rewards " + on_off(enabled) + "...");
  start_daemon("lirra-hk-rewards",
               [this, session = *session, enabled, poster = GuardedPoster(s.seams.post, state_)] {
                 std::string result = "Channel rewards " + on_off(enabled) + ".";
                 try {
                   stream::set_rewards_enabled(session, enabled);
                 } catch (const std::exception& e) {
                   result = "Rewards " + on_off(enabled) + " failed: " + e.what();
                 }
                 poster([this, result] {
                   _set_status(result);
                   state_->hk_busy = false;
                 });
               });
}

void LirraApp::_hk_rewards_toggle() {
  State& s = *state_;
  if (s.hk_busy) return;
  const std::optional<stream::BackendSession> session = live_session("twitch");
  if (!session) return _set_status(CONNECT_TWITCH_FIRST);
  s.hk_busy = true;
  _set_status("Toggling channel rewards...");
  start_daemon(
      "lirra-hk-rewards", [this, session = *session, poster = GuardedPoster(s.seams.post, state_)] {
        std::string result;
        try {
          const Json reply = stream::fetch_rewards(session);
          const Json rows =
              reply.is_object() && reply.contains("rewards") ? reply["rewards"] : Json::array();
          const bool target = stream::rewards_toggle_target(rows);
          stream::set_rewards_enabled(session, target);
          result = "Channel rewards " + on_off(target) + ".";
        } catch (const std::exception& e) {
          result = std::string("Rewards toggle failed: ") + e.what();
        }
        poster([this, result] {
          _set_status(result);
          state_->hk_busy = false;
        });
      });
}

// ---- Reading switches ----

// The routing reads these flags on every event, so a chord acts on the next line; the setters
// store the setting and let both stream tabs show the switch.
void LirraApp::_hk_toggle_read(const std::string& kind) {
  const bool on = !reading_enabled(kind);
  set_reading_enabled(kind, on);
  std::string label = kind;
  for (const auto& [k, l] : _read_labels()) {
    if (k == kind) label = l;
  }
  _set_status("Read " + label + " aloud: " + on_off(on) + ".");
}

void LirraApp::_hk_toggle_cmdonly(const std::string& service) {
  const bool youtube = service == "youtube";
  const std::string provider = youtube ? "youtube" : "twitch";
  const bool on = !chat_cmd_only(provider);
  set_chat_cmd_only(provider, on);
  _set_status(std::string(youtube ? "YouTube" : "Twitch") + " !tts-only: " + on_off(on) + ".");
}

}  // namespace lirra
