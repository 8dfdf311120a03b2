// The hotkey settings and actions through the application object, without widgets: apply and
// commit with their status texts, recording, the reward actions against a stand-in stream side,
// the read and !tts-only toggles, and a real chord (Xvfb + xdotool) muting speech.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "core/app_test_support.h"
#include "core/lirra_app.h"
#include "e2e/x11_session.h"
#include "net/http_server.h"
#include "store/settings.h"
#include "stream/viewer_event.h"

namespace lirra {
namespace {

using testing::AppFixture;
using testing::Gate;

constexpr const char* MUTE = "hotkey_toggle_tts";
constexpr const char* READ_CHAT = "hotkey_read_chat";

class AppHotkeys : public ::testing::Test, public AppFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    open();
  }
  void TearDown() override { app.reset(); }

  void open() {
    app = make_app();
    app->attach_view(&view);
  }

  // Types a row's text the way the entry does, then leaves the field.
  bool type_row(const std::string& key, const std::string& text) {
    app->set_hk_text(key, text);
    return app->_commit_hotkeys();
  }

  // The stock keymap, where the X server keeps Ctrl+Alt+F1..F12 for itself.
  testing::XvfbSession x;
  testing::ScopedEnv display{"DISPLAY", x.display()};
  std::unique_ptr<LirraApp> app;
};

TEST_F(AppHotkeys, ApplyReportsWhatRegisteredAndWhatDidNot) {
  app->_apply_hotkeys();
  EXPECT_EQ(app->hk_status(), "Global hotkeys off.");
  EXPECT_FALSE(app->hotkeys_running());

  app->_toggle_global_hotkeys(true);
  EXPECT_TRUE(settings::get_bool("global_hotkeys", false));
  EXPECT_EQ(app->hk_status(), "Active (4 hotkeys).");

  // Two rows with one chord, written differently: the first keeps it; the message shows in both
  // places.
  ASSERT_TRUE(type_row(READ_CHAT, "Shift + Ctrl + F8"));
  const std::string duplicate = "Some hotkeys didn't register (duplicate: Shift + Ctrl + F8).";
  EXPECT_EQ(app->hk_status(), duplicate);
  EXPECT_EQ(view.status(), duplicate);

  // A second instance finds every chord taken by the first.
  testing::RecordingView other_view;
  auto other = make_app();
  other->attach_view(&other_view);
  other->_apply_hotkeys();
  EXPECT_EQ(other->hk_status(),
            "Some hotkeys didn't register (in use by another app: ctrl+shift+f9, ctrl+shift+f10, "
            "ctrl+shift+f11, ctrl+shift+f8; duplicate: Shift + Ctrl + F8).");
  other.reset();

  ASSERT_TRUE(type_row(READ_CHAT, ""));
  for (const char* key :
       {"hotkey_disable_rewards", "hotkey_enable_rewards", "hotkey_toggle_rewards"}) {
    ASSERT_TRUE(type_row(key, ""));
  }
  EXPECT_EQ(app->hk_status(), "Active (1 hotkey).");
  ASSERT_TRUE(type_row(MUTE, ""));
  EXPECT_EQ(app->hk_status(), "No hotkeys set.");
  EXPECT_FALSE(app->hotkeys_running());
}

// The shipped chords on X11 are Ctrl+Shift ones; the old Ctrl+Alt defaults stored by an earlier
// version stay the user's, and the section says why the server never hands them over.
TEST_F(AppHotkeys, StoredOldDefaultsStayAndAreReportedAsTerminalSwitches) {
  EXPECT_EQ(app->hk_text(MUTE), "ctrl+shift+f8");
  EXPECT_EQ(app->hk_text("hotkey_disable_rewards"), "ctrl+shift+f9");
  EXPECT_EQ(app->hk_text("hotkey_enable_rewards"), "ctrl+shift+f10");
  EXPECT_EQ(app->hk_text("hotkey_toggle_rewards"), "ctrl+shift+f11");

  struct Case {
    std::vector<std::pair<std::string, std::string>> stored;
    std::string status;
  };
  const Case cases[] = {
      {{{MUTE, "ctrl+alt+f8"}},
       "Some hotkeys didn't register (ctrl+alt+f8 switches virtual terminals on this system "
       "\u2014 pick another key)."},
      {{{MUTE, "ctrl+alt+f8"},
        {"hotkey_disable_rewards", "ctrl+alt+f9"},
        {READ_CHAT, "alt+ctrl+F9"}},
       "Some hotkeys didn't register (ctrl+alt+f9, ctrl+alt+f8 switch virtual terminals on this "
       "system \u2014 pick other keys; duplicate: alt+ctrl+F9)."},
  };
  for (const Case& c : cases) {
    settings::set("global_hotkeys", true);
    for (const auto& [key, combo] : c.stored) settings::set(key, combo);
    open();
    for (const auto& [key, combo] : c.stored) EXPECT_EQ(app->hk_text(key), combo);
    app->_apply_hotkeys();
    EXPECT_EQ(app->hk_status(), c.status);
    // Nothing was changed by applying: the stored chords are still the user's.
    for (const auto& [key, combo] : c.stored) EXPECT_EQ(settings::get_text(key), combo);
  }
}

TEST_F(AppHotkeys, StoredValuesThatAreNotCombosAreReportedAndNeverGrabbed) {
  settings::set("global_hotkeys", true);
  settings::set("hotkey_read_cheer", 5);            // a number where a combo belongs
  settings::set("hotkey_read_sub", "f7");           // a bare key, edited by hand
  settings::set("hotkey_read_follow", "ctrl+wat");  // does not parse
  open();
  EXPECT_EQ(app->hk_text("hotkey_read_cheer"), "5");
  app->_apply_hotkeys();
  EXPECT_EQ(app->hk_status(), "Some hotkeys didn't register (invalid: 5, f7, ctrl+wat).");
}

TEST_F(AppHotkeys, CommitRefusesABadRowAloneAndStoresOnlyWhatChanged) {
  app->_toggle_global_hotkeys(true);
  app->set_hk_text(READ_CHAT, " ctrl+shift+c ");
  EXPECT_FALSE(type_row(MUTE, "f9"));
  EXPECT_EQ(app->hk_status(),
            "Invalid hotkey: hotkey 'f9' needs a modifier (ctrl / alt / shift / win)");
  EXPECT_EQ(app->hk_text(MUTE), "ctrl+shift+f8");        // reverted to the stored (default) value
  EXPECT_EQ(app->hk_text(READ_CHAT), " ctrl+shift+c ");  // kept, not stored
  EXPECT_TRUE(settings::get(READ_CHAT).is_null());
  EXPECT_TRUE(settings::get(MUTE).is_null());

  const std::vector<std::pair<std::string, std::string>> refused{
      {"ctrl+a+xyz", "Invalid hotkey: hotkey 'ctrl+a+xyz' has more than one main key"},
      {"ctrl+f25", "Invalid hotkey: unknown hotkey key 'f25'"},
      {"alt+shift", "Invalid hotkey: hotkey 'alt+shift' has no main key"},
      {std::string(1000, '+') + "x", "Invalid hotkey: hotkey '" + std::string(1000, '+') +
                                         "x' needs a modifier (ctrl / alt / shift / win)"},
  };
  for (const auto& [text, message] : refused) {
    EXPECT_FALSE(type_row(MUTE, text));
    EXPECT_EQ(app->hk_status(), message);
  }

  ASSERT_TRUE(type_row(READ_CHAT, " ctrl+shift+c "));
  EXPECT_EQ(settings::get_text(READ_CHAT), "ctrl+shift+c");
  EXPECT_EQ(app->hk_text(READ_CHAT), "ctrl+shift+c");
  EXPECT_TRUE(settings::get(MUTE).is_null());  // unchanged rows write nothing
  EXPECT_EQ(app->hk_status(), "Active (5 hotkeys).");

  // A cleared row is stored empty and stays unbound after a restart.
  app->_clear_hotkey(MUTE);
  EXPECT_EQ(settings::get(MUTE), Json(""));
  open();
  EXPECT_EQ(app->hk_text(MUTE), "");
}

TEST_F(AppHotkeys, RecordingPausesTheChordsAndStoresTheCombo) {
  app->_toggle_global_hotkeys(true);
  bool paused = false;
  app->_record_hotkey(READ_CHAT, [&]() -> std::optional<std::string> {
    paused = !app->hotkeys_running();
    return "ctrl+shift+f7";
  });
  EXPECT_TRUE(paused);
  EXPECT_EQ(settings::get_text(READ_CHAT), "ctrl+shift+f7");
  EXPECT_EQ(app->hk_status(), "Active (5 hotkeys).");

  // A cancel stores nothing and brings the chords back.
  app->_record_hotkey(MUTE, [] { return std::optional<std::string>(); });
  EXPECT_TRUE(settings::get(MUTE).is_null());
  EXPECT_TRUE(app->hotkeys_running());
  EXPECT_EQ(app->hk_status(), "Active (5 hotkeys).");
}

TEST_F(AppHotkeys, TheMuteChordMutesSpeechThroughTheUiThread) {
  app->_toggle_global_hotkeys(true);
  x.xdotool({"key", "ctrl+shift+F8"});
  ASSERT_TRUE(posts.run_until([&] { return !app->tts_enabled(); }, 15.0));
  EXPECT_EQ(view.status(), "TTS muted -- automatic speech is off.");
  EXPECT_EQ(view.tts_shown.back(), false);
  EXPECT_FALSE(settings::get_bool("tts_enabled", true));
}

TEST_F(AppHotkeys, WithoutAnXDisplayTheSectionSaysWhy) {
  const testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  app->_toggle_global_hotkeys(true);
  EXPECT_NE(app->hk_status().find("X11 display"), std::string::npos) << app->hk_status();
}

// A stream backend on loopback with managed rewards, answering the real client's calls. A held
// backend keeps each "set enabled" call waiting at the gate.
class RewardsBackend {
 public:
  RewardsBackend() : server_([this](const net::ServerRequest& r) { return answer(r); }) {
    port_ = server_.start("127.0.0.1", 0);
  }
  ~RewardsBackend() {
    gate->open();
    server_.stop();
  }

  stream::BackendSession session() const {
    return {"http://127.0.0.1:" + std::to_string(port_), "app-session", "ann", false};
  }
  void set_rows(Json rows) {
    const std::lock_guard lock(mutex_);
    rows_ = std::move(rows);
    set_calls_.clear();
  }
  std::vector<bool> set_calls() const {
    const std::lock_guard lock(mutex_);
    return set_calls_;
  }
  void fail_with(int status, std::string detail) {
    const std::lock_guard lock(mutex_);
    fail_status_ = status;
    fail_detail_ = std::move(detail);
  }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::atomic<bool> hold{false};

 private:
  net::ServerResponse answer(const net::ServerRequest& r) {
    if (r.path() == "/app/rewards/enabled" && hold) gate->pass();
    const std::lock_guard lock(mutex_);
    if (fail_status_ != 0) {
      return net::ServerResponse::json(fail_status_, Json{{"detail", fail_detail_}}.dump());
    }
    if (r.method == "GET" && r.path() == "/app/rewards") {
      return net::ServerResponse::json(200, Json{{"rewards", rows_}, {"limit", 50}}.dump());
    }
    if (r.method == "POST" && r.path() == "/app/rewards/enabled") {
      const bool enabled = Json::parse(r.body).at("enabled").get<bool>();
      set_calls_.push_back(enabled);
      for (auto& row : rows_) row["enabled"] = enabled;
      return net::ServerResponse::json(200, R"({"ok": true})");
    }
    return net::ServerResponse::json(404, R"({"detail": "not found"})");
  }

  net::HttpServer server_;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  Json rows_ = Json::array();
  std::vector<bool> set_calls_;
  int fail_status_ = 0;
  std::string fail_detail_;
};

TEST_F(AppHotkeys, RewardActionsCallTheBackendOneAtATime) {
  RewardsBackend backend;
  backend.set_rows(Json::parse(R"([{"id": "r1", "enabled": true}])"));
  app->_hk_rewards_set(false);
  EXPECT_EQ(view.status(), "Connect Twitch first to use reward hotkeys.");
  app->_hk_rewards_toggle();
  EXPECT_EQ(view.status(), "Connect Twitch first to use reward hotkeys.");
  // A live YouTube connection does not count.
  app->_set_live_source("youtube", nullptr, backend.session());
  app->_hk_rewards_set(false);
  EXPECT_EQ(view.status(), "Connect Twitch first to use reward hotkeys.");
  EXPECT_TRUE(backend.set_calls().empty());
  app->_set_live_source("twitch", nullptr, backend.session());

  // A second press while the first call is in flight starts nothing.
  backend.hold = true;
  app->_hk_rewards_set(false);
  EXPECT_EQ(view.status(), "Turning channel rewards off...");
  ASSERT_TRUE(backend.gate->wait_entered(1));
  app->_hk_rewards_set(true);
  app->_hk_rewards_toggle();
  backend.gate->open();
  ASSERT_TRUE(wait_status("Channel rewards off."));
  posts.drain();
  EXPECT_EQ(backend.set_calls(), std::vector<bool>{false});

  struct ToggleCase {
    const char* rows;
    bool applied;
  };
  for (const auto& c :
       {ToggleCase{"[]", true}, ToggleCase{R"([{"id": "a", "enabled": true}, {"id": "b"}])", false},
        ToggleCase{R"([{"id": "a", "enabled": true}, {"id": "b", "enabled": false}])", true},
        ToggleCase{R"([{"id": "a", "enabled": false}])", true}}) {
    SCOPED_TRACE(c.rows);
    backend.set_rows(Json::parse(c.rows));
    view.statuses.clear();
    app->_hk_rewards_toggle();
    EXPECT_EQ(view.status(), "Toggling channel rewards...");
    const std::string done = std::string("Channel rewards ") + (c.applied ? "on." : "off.");
    ASSERT_TRUE(wait_status(done)) << view.status();
    EXPECT_EQ(backend.set_calls(), std::vector<bool>{c.applied});
  }

  backend.fail_with(503, "Twitch is down");
  app->_hk_rewards_set(true);
  ASSERT_TRUE(wait_status("Rewards on failed: 503: Twitch is down"));
  app->_hk_rewards_toggle();
  ASSERT_TRUE(wait_status("Rewards toggle failed: 503: Twitch is down"));

  // Disconnected again: nothing more reaches the backend.
  app->_set_live_source("twitch", nullptr, std::nullopt);
  backend.fail_with(0, "");
  backend.set_rows(Json::array());
  app->_hk_rewards_set(true);
  EXPECT_EQ(view.status(), "Connect Twitch first to use reward hotkeys.");
  EXPECT_TRUE(backend.set_calls().empty());
}

// The toggles act on the router at once (the next event sees them), store their settings and
// have both stream tabs show the switch.
TEST_F(AppHotkeys, ReadAndCommandOnlyTogglesChangeTheRoutingAtOnce) {
  const auto reads = [&](const std::string& kind, const std::string& provider,
                         const std::string& message) {
    stream::ViewerEvent evt;
    evt.kind = kind;
    evt.provider = provider;
    evt.user = "Ann";
    evt.message = message;
    return app->_format_event(evt).has_value();
  };
  ASSERT_TRUE(reads("chat", "twitch", "hello"));
  app->set_reading_enabled("cheer", false);
  view.stream_switches.clear();

  struct ReadCase {
    const char* kind;
    const char* status;
    bool on;
  };
  for (const auto& c : {ReadCase{"chat", "Read Chat aloud: off.", false},
                        ReadCase{"superchat", "Read Super Chat aloud: off.", false},
                        ReadCase{"cheer", "Read Cheer aloud: on.", true},
                        ReadCase{"chat", "Read Chat aloud: on.", true}}) {
    SCOPED_TRACE(c.kind);
    app->_hk_toggle_read(c.kind);
    EXPECT_EQ(view.status(), c.status);
    EXPECT_EQ(app->reading_enabled(c.kind), c.on);
    EXPECT_EQ(settings::get_bool(std::string("twitch_enable_") + c.kind, !c.on), c.on);
    EXPECT_EQ(view.stream_switches.back(), std::make_pair(std::string(c.kind), c.on));
  }
  EXPECT_FALSE(reads("superchat", "youtube", "hi"));
  EXPECT_TRUE(reads("chat", "youtube", "hi"));

  // !tts-only per service: a plain line is dropped on that service only; a command still reads.
  app->_hk_toggle_cmdonly("twitch");
  EXPECT_EQ(view.status(), "Twitch !tts-only: on.");
  EXPECT_EQ(view.stream_switches.back(), std::make_pair(std::string("cmd:twitch"), true));
  EXPECT_FALSE(reads("chat", "twitch", "hello"));
  EXPECT_TRUE(reads("chat", "twitch", "!tts hello"));
  EXPECT_TRUE(reads("chat", "youtube", "hello"));

  app->_hk_toggle_cmdonly("youtube");
  EXPECT_EQ(view.status(), "YouTube !tts-only: on.");
  EXPECT_FALSE(reads("chat", "youtube", "hello"));

  app->_hk_toggle_cmdonly("twitch");
  EXPECT_EQ(view.status(), "Twitch !tts-only: off.");
  EXPECT_TRUE(reads("chat", "twitch", "hello"));
  EXPECT_FALSE(settings::get_bool("twitch_chat_cmd_only", true));
  EXPECT_TRUE(settings::get_bool("youtube_chat_cmd_only", false));
  EXPECT_EQ(view.stream_switches.back(), std::make_pair(std::string("cmd:twitch"), false));
}

}  // namespace
}  // namespace lirra
