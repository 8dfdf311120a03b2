// The Twitch and YouTube tabs, the Channel rewards window and the Bits alerts window on an
// offscreen screen, with the real application object, libraries and a backend on loopback.

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <tuple>

#include <atomic>
#include <memory>

#include "audio/wav.h"
#include "base/files.h"
#include "core/event_source.h"
#include "core/lirra_app.h"
#include "library/bits.h"
#include "library/media.h"
#include "library/sounds.h"
#include "open_window.h"
#include "store/settings.h"
#include "stream/session.h"
#include "support/backend_process.h"
#include "support/recording_backend.h"
#include "support/twitch_backend.h"
#include "test_env.h"
#include "ui/bits_alerts_window.h"
#include "ui/main_window.h"
#include "ui/rewards_window.h"
#include "ui/status_area.h"
#include "ui/switch_button.h"
#include "ui/twitch_tab.h"
#include "ui/ui_post.h"
#include "ui/youtube_tab.h"
#include "ui_test_util.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::pump;
using testing::texts_of;

// An event source that only counts how often it was started.
class IdleSource : public EventSourceHandle {
 public:
  std::string status() const override { return "connected"; }
  std::optional<std::string> login() const override { return "streamer"; }
  void stop() override {}
};

class StreamUi : public ::testing::Test {
 protected:
  void open() {
    LirraAppSeams seams;
    seams.start_event_source = [this](const stream::BackendSession&, EventHandler, RepairHandler,
                                      ModerationHandler) {
      ++sources_started;
      return std::make_shared<IdleSource>();
    };
    seams.open_url = [this](const std::string& url) { opened_urls.push_back(url); };
    testing::open_window(app, window, dialogs, std::move(seams));
    twitch = window->twitch_tab();
    youtube = window->youtube_tab();
  }

  void TearDown() override {
    window.reset();
    app.reset();
  }

  // Types into an entry and presses Return.
  static void type_into(QLineEdit* entry, const QString& text) {
    entry->setFocus();
    entry->setText(text);
    QTest::keyClick(entry, Qt::Key_Return);
  }

  void add_sound(const std::string& name) {
    const fs::path path = scratch.path() / (name + ".wav");
    save_wav(path, std::vector<float>(1600, 0.1f), 16000);
    sounds::add_sound(name, path);
  }

  // A stored Twitch session pointing at the recording backend.
  void store_session() {
    stream::BackendSession session;
    session.base_url = backend.base_url();
    session.app_session = "tok";
    session.login = "streamer";
    stream::save_session(session);
  }

  bool wait_for(const std::function<bool()>& done, double timeout_s = 10.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      QTest::qWait(10);
    }
    return true;
  }

  testing::ScopedDataHome home;
  testing::ScopedEnv no_server{"LIRRA_VOXCPM_SERVER_BIN", std::nullopt};
  testing::ScopedEnv dev{"LIRRA_TWITCH_DEV", "1"};
  testing::ScopedEnv backend_env{"LIRRA_TWITCH_BACKEND", std::nullopt};
  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();
  testing::RecordingBackend backend;
  TempDir scratch;
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<MainWindow> window;
  TwitchTab* twitch = nullptr;
  YouTubeTab* youtube = nullptr;
  std::atomic<int> sources_started{0};
  std::vector<std::string> opened_urls;
};

// ---- Tabs ----

TEST_F(StreamUi, TabsListTheirKindsWithMirroredSwitchesWordingsAndMenus) {
  add_sound("ding");
  open();
  for (const char* kind : {"chat", "redemption", "cheer", "sub", "follow"}) {
    EXPECT_NE(twitch->kind_switch(kind), nullptr) << kind;
  }
  EXPECT_EQ(twitch->kind_switch("superchat"), nullptr);
  for (const char* kind : {"chat", "superchat", "member"}) {
    EXPECT_NE(youtube->kind_switch(kind), nullptr) << kind;
  }
  // 96 and 110 wide, or wider when a label needs it ("Membership"); one width per tab, so the
  // wordings line up.
  for (const auto& [tab, kinds, least] :
       {std::tuple{static_cast<StreamTab*>(twitch),
                   std::vector<const char*>{"chat", "redemption", "cheer", "sub", "follow"}, 96},
        std::tuple{static_cast<StreamTab*>(youtube),
                   std::vector<const char*>{"chat", "superchat", "member"}, 110}}) {
    const int width = tab->kind_switch("chat")->width();
    EXPECT_GE(width, least);
    for (const char* kind : kinds) {
      EXPECT_EQ(tab->kind_switch(kind)->width(), width) << kind;
      EXPECT_GE(width, tab->kind_switch(kind)->sizeHint().width()) << kind;
    }
  }
  EXPECT_EQ(twitch->status_label()->text(), "Not connected");
  EXPECT_EQ(twitch->wording_entry("cheer")->text(), "{user} cheered {bits} bits: {message}");

  // The chat switch is one setting on both tabs.
  twitch->kind_switch("chat")->click();
  EXPECT_FALSE(youtube->kind_switch("chat")->isChecked());
  EXPECT_FALSE(settings::get_bool("twitch_enable_chat", true));
  EXPECT_FALSE(app->reading_enabled("chat"));
  // A hotkey reaches both tabs too.
  app->set_reading_enabled("chat", true);
  EXPECT_TRUE(twitch->kind_switch("chat")->isChecked());
  EXPECT_TRUE(youtube->kind_switch("chat")->isChecked());

  // An emptied wording gets its default back, and is stored.
  type_into(twitch->wording_entry("follow"), "   ");
  EXPECT_EQ(twitch->wording_entry("follow")->text(), "{user} is now following!");
  EXPECT_EQ(settings::get_text("twitch_tmpl_follow"), "{user} is now following!");
  // A chat wording changed on YouTube survives an edit of another wording on Twitch.
  type_into(youtube->wording_entry("chat"), "{user}: {message}");
  EXPECT_EQ(twitch->wording_entry("chat")->text(), "{user}: {message}");
  type_into(twitch->wording_entry("sub"), "{user} subbed");
  EXPECT_EQ(app->event_template("chat"), "{user}: {message}");
  EXPECT_EQ(app->event_template("sub"), "{user} subbed");

  // Menus offer None and the library; a choice is mirrored and stored.
  QComboBox* notify = twitch->notify_menu("chat");
  ASSERT_EQ(notify->count(), 2);
  EXPECT_EQ(notify->itemText(0), "None");
  notify->setCurrentIndex(1);
  emit notify->textActivated(notify->currentText());
  EXPECT_EQ(settings::get_text("twitch_notify_sound_chat"), "ding");
  EXPECT_EQ(youtube->notify_menu("chat")->currentText(), "ding");
  // Deleting the chosen sound resets both menus and the setting.
  sounds::remove_sound("ding");
  app->_on_library_change();
  EXPECT_EQ(twitch->notify_menu("chat")->currentText(), "None");
  EXPECT_EQ(youtube->notify_menu("chat")->currentText(), "None");
  EXPECT_EQ(twitch->notify_menu("chat")->count(), 1);
  EXPECT_EQ(settings::get_text("twitch_notify_sound_chat"), "");
}

TEST_F(StreamUi, NumberEntriesCleanWhatIsTyped) {
  open();
  struct Case {
    QLineEdit* entry;
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {twitch->max_chars_entry(), "abc", "200"},      {twitch->max_chars_entry(), "900", "500"},
      {twitch->max_chars_entry(), "0", "1"},          {twitch->max_chars_entry(), " 42 ", "42"},
      {twitch->min_bits_entry(), "-5", "0"},          {twitch->min_bits_entry(), "250", "250"},
      {twitch->cooldown_entry(), "99999", "3600"},    {youtube->cooldown_entry(), "0", "0"},
      {youtube->min_superchat_entry(), "2,5", "2.5"}, {youtube->min_superchat_entry(), "x", "2.5"},
      {youtube->min_superchat_entry(), "5", "5"},
  };
  for (const Case& c : cases) {
    type_into(c.entry, QString::fromLatin1(c.typed));
    EXPECT_EQ(c.entry->text(), c.shown) << c.typed;
  }
  EXPECT_EQ(settings::get_int("twitch_max_len", 0), 42);
  EXPECT_EQ(app->max_len("youtube"), 200);
  EXPECT_EQ(settings::get_int("twitch_chat_cooldown_s", 0), 3600);
  EXPECT_EQ(settings::get_int("youtube_chat_cooldown_s", 15), 0);
  EXPECT_DOUBLE_EQ(settings::get_number("twitch_min_superchat", 0), 5.0);

  type_into(twitch->notice_entry(), "  ");
  EXPECT_EQ(twitch->notice_entry()->text(),
            "The !tts command is on cooldown, try again in {seconds}s.");
}

TEST_F(StreamUi, TestButtonsRunTheSampleThroughTheFilters) {
  open();
  twitch->test_button("cheer")->click();
  EXPECT_EQ(window->status_area()->status()->text(),
            "Test cheer: \"TestViewer cheered 100 bits: Thanks for the great stream!\"");
  twitch->command_only_switch()->click();
  EXPECT_TRUE(app->chat_cmd_only("twitch"));
  twitch->test_button("chat")->click();
  EXPECT_EQ(window->status_area()->status()->text(),
            "Test chat: skipped -- that event is toggled off or filtered out.");
  // YouTube's command mode is its own.
  youtube->test_button("chat")->click();
  EXPECT_EQ(window->status_area()->status()->text(),
            "Test chat: \"TestViewer says: Hi! This is a test message from chat.\"");
}

TEST_F(StreamUi, ConnectPressedTwiceOpensOneSourceAndDisconnectKeepsTheSession) {
  store_session();
  open();
  twitch->connect_button()->click();
  twitch->connect_button()->click();  // disabled while connecting: nothing happens
  app->_stream_connect("twitch", false);
  ASSERT_TRUE(wait_for([&] { return twitch->connect_button()->text() == "Disconnect"; }));
  EXPECT_EQ(sources_started.load(), 1);
  EXPECT_TRUE(twitch->connect_button()->isEnabled());
  twitch->poll_status();
  EXPECT_EQ(twitch->status_label()->text(), "Connected as streamer");
  // The Bits panel is synced right after connecting.
  EXPECT_TRUE(backend.wait_calls("PUT /app/ext-alerts", 1));

  twitch->connect_button()->click();
  EXPECT_EQ(twitch->connect_button()->text(), "Connect");
  EXPECT_EQ(twitch->status_label()->text(), "Not connected");
  EXPECT_FALSE(app->live_session("twitch"));
  EXPECT_TRUE(stream::load_session().has_value());

  // Without a stored YouTube session the automatic connect leaves YouTube alone.
  app->_auto_connect_streams();
  ASSERT_TRUE(wait_for([&] { return twitch->connect_button()->text() == "Disconnect"; }));
  EXPECT_EQ(sources_started.load(), 2);
  EXPECT_EQ(youtube->connect_button()->text(), "Connect");
  EXPECT_EQ(youtube->status_label()->text(), "Not connected");
}

TEST_F(StreamUi, MissingPermissionsRePairOncePerRun) {
  const testing::ScopedEnv pairing_backend("LIRRA_TWITCH_BACKEND", backend.base_url());
  store_session();
  open();
  app->_stream_connect("twitch", false);
  ASSERT_TRUE(wait_for([&] { return twitch->connect_button()->text() == "Disconnect"; }));
  app->_on_twitch_needs_repair({"user:write:chat"});
  ASSERT_TRUE(wait_for([&] { return !opened_urls.empty(); }));
  EXPECT_TRUE(opened_urls[0].starts_with(backend.base_url() + "/oauth/start?pair="))
      << opened_urls[0];
  EXPECT_FALSE(stream::load_session().has_value());  // forgotten for a fresh pairing
  app->_on_twitch_needs_repair({"user:write:chat"});
  pump();
  QTest::qWait(100);
  EXPECT_EQ(opened_urls.size(), 1u);
}

// ---- Rewards window ----

TEST_F(StreamUi, RewardsWindowListsChangesAndReloadsFromTheBackend) {
  open();
  window->twitch_tab()->findChild<QPushButton*>(QStringLiteral("rewards_btn"))->click();
  EXPECT_EQ(window->rewards_window(), nullptr);
  EXPECT_EQ(window->status_area()->status()->text(),
            "Connect Twitch first to manage channel rewards.");

  backend.reply("GET /app/rewards",
                Json{{"rewards", Json::array({Json{{"id", "a"},
                                                   {"title", "LirraTTS: Hydrate"},
                                                   {"cost", 100},
                                                   {"action", "voice:"}},
                                              Json{{"id", "b"},
                                                   {"title", "LirraTTS: Horn"},
                                                   {"cost", 50},
                                                   {"enabled", false},
                                                   {"action", "sound:horn"}},
                                              Json{{"id", "c"},
                                                   {"title", "LirraTTS: Gone"},
                                                   {"cost", 10},
                                                   {"action", "media:gone"}}})},
                     {"limit", 50}});
  stream::BackendSession session{backend.base_url(), "tok", std::nullopt, false};
  app->_set_live_source("twitch", nullptr, session);
  window->open_rewards();
  RewardsWindow* rewards = window->rewards_window();
  ASSERT_NE(rewards, nullptr);
  window->open_rewards();
  EXPECT_EQ(window->rewards_window(), rewards);
  ASSERT_TRUE(wait_for([&] { return rewards->status()->text() == "3 reward(s)."; }))
      << rewards->status()->text().toStdString();
  const auto labels = texts_of<QLabel>(rewards->list(), QStringLiteral("reward_label"));
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0], "LirraTTS: Hydrate  \u00b7  100 pts  \u00b7  Default voice");
  EXPECT_EQ(labels[1], "LirraTTS: Horn  \u00b7  50 pts  \u00b7  Sound: horn  (disabled)");

  // A bulk enable where one reward is refused.
  backend.fail_path("PATCH /app/rewards/b", 400, "nope");
  rewards->select_all(true);
  EXPECT_EQ(rewards->count_label()->text(), "3 selected");
  rewards->bulk_enable(true);
  ASSERT_TRUE(wait_for([&] {
    return rewards->status()->text() == "Enabled 2 reward(s). 1 failed. 3 reward(s).";
  })) << rewards->status()->text().toStdString();
  EXPECT_TRUE(rewards->selection().empty());
  const auto patches = backend.calls_to("PATCH /app/rewards/a");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].json(), (Json{{"action", "voice:"}, {"enabled", true}}));

  // Editing a reward whose media is gone shows "Default voice" and stores "voice:".
  RewardDialog* dialog = rewards->open_dialog("c");
  EXPECT_EQ(dialog->windowTitle(), "Edit reward");
  EXPECT_EQ(dialog->title_entry()->text(), "Gone");
  EXPECT_EQ(dialog->action_menu()->currentText(), "Default voice");
  dialog->cost_entry()->setText("1.5");
  dialog->save();
  EXPECT_EQ(dialog->message()->text(), "Cost must be a whole number \u2265 1.");
  dialog->cost_entry()->setText("25");
  dialog->save();
  ASSERT_TRUE(backend.wait_calls("PATCH /app/rewards/c", 2));
  EXPECT_EQ(
      backend.calls_to("PATCH /app/rewards/c").back().json(),
      (Json{{"action", "voice:"}, {"title", "LirraTTS: Gone"}, {"cost", 25}, {"enabled", true}}));

  // A new reward: title required, then created with the prefix.
  RewardDialog* add = rewards->open_dialog();
  EXPECT_EQ(add->cost_entry()->text(), "100");
  add->save();
  EXPECT_EQ(add->message()->text(), "Title is required.");
  add->title_entry()->setText("  Stretch ");
  add->save();
  ASSERT_TRUE(backend.wait_calls("POST /app/rewards", 1));
  EXPECT_EQ(backend.calls_to("POST /app/rewards")[0].json()["title"], "LirraTTS: Stretch");

  // Delete at once, bulk delete after a yes, bulk cost through the prompt.
  rewards->delete_reward("a");
  ASSERT_TRUE(backend.wait_calls("DELETE /app/rewards/a", 1));
  ASSERT_TRUE(wait_for([&] { return rewards->status()->text().endsWith("3 reward(s)."); }));
  rewards->bulk_cost();
  EXPECT_EQ(rewards->status()->text(), "Select one or more rewards first.");
  rewards->set_selected("a", true);
  rewards->ask_cost = [](int count) {
    EXPECT_EQ(count, 1);
    return std::optional<long long>(300);
  };
  rewards->bulk_cost();
  ASSERT_TRUE(wait_for([&] {
    return rewards->status()->text() == "Updated 1 reward(s). 3 reward(s).";
  })) << rewards->status()->text().toStdString();
  rewards->set_selected("b", true);
  dialogs->answers = {false};
  rewards->bulk_delete();
  EXPECT_EQ(backend.calls_to("DELETE /app/rewards/b").size(), 0u);
  dialogs->answers = {true};
  rewards->bulk_delete();
  ASSERT_TRUE(backend.wait_calls("DELETE /app/rewards/b", 1));

  // A failed load keeps the list and says why.
  backend.fail_with(500, "down");
  rewards->refresh();
  ASSERT_TRUE(
      wait_for([&] { return rewards->status()->text() == "Load rewards failed: 500: down"; }));
  EXPECT_EQ(texts_of<QLabel>(rewards->list(), QStringLiteral("reward_label")).size(), 3u);
}

TEST_F(StreamUi, AnEmptyRewardListSaysHowToAddOne) {
  open();
  backend.reply("GET /app/rewards", Json{{"rewards", Json::array()}});
  stream::BackendSession session{backend.base_url(), "tok", std::nullopt, false};
  app->_set_live_source("twitch", nullptr, session);
  window->open_rewards();
  RewardsWindow* rewards = window->rewards_window();
  ASSERT_TRUE(wait_for(
      [&] { return !texts_of<QLabel>(rewards->list(), QStringLiteral("empty_line")).empty(); }));
  EXPECT_EQ(texts_of<QLabel>(rewards->list(), QStringLiteral("empty_line"))[0],
            "No managed rewards yet. Click \u201cAdd reward\u201d.");
  EXPECT_EQ(rewards->status()->text(), "");
}

// Create, edit, toggle and delete through the window against our real backend, checked in the
// backend's own reward list.
TEST_F(StreamUi, RewardsWindowChangesReachTheRealBackend) {
  testing::BackendProcess real;
  open();
  const stream::BackendSession session = stream::connect_dev(real.base_url(), "ann");
  const auto listed = [&] {
    const auto [status, reply] = real.call("GET", "/app/rewards", session.app_session);
    return status == 200 ? reply.value("rewards", Json::array()) : Json::array();
  };
  const auto first = [&] {
    const Json rows = listed();
    return rows.empty() ? Json::object() : rows[0];
  };
  app->_set_live_source("twitch", nullptr, session);
  window->open_rewards();
  RewardsWindow* rewards = window->rewards_window();
  ASSERT_NE(rewards, nullptr);
  ASSERT_TRUE(wait_for(
      [&] { return !texts_of<QLabel>(rewards->list(), QStringLiteral("empty_line")).empty(); }));

  RewardDialog* add = rewards->open_dialog();
  add->title_entry()->setText("Hydrate");
  add->cost_entry()->setText("250");
  add->save();
  ASSERT_TRUE(wait_for([&] { return listed().size() == 1; })) << listed().dump();
  const Json created = first();
  EXPECT_EQ(created.value("title", ""), "LirraTTS: Hydrate");
  EXPECT_EQ(created.value("cost", 0), 250);
  EXPECT_EQ(created.value("action", ""), "voice:");
  EXPECT_TRUE(created.value("enabled", false));
  const std::string id = created.value("id", "");
  ASSERT_TRUE(wait_for([&] { return rewards->status()->text() == "1 reward(s)."; }))
      << rewards->status()->text().toStdString();

  RewardDialog* edit = rewards->open_dialog(id);
  edit->cost_entry()->setText("40");
  edit->save();
  ASSERT_TRUE(wait_for([&] { return first().value("cost", 0) == 40; })) << listed().dump();

  rewards->set_selected(id, true);
  rewards->bulk_enable(false);
  ASSERT_TRUE(wait_for([&] { return !first().value("enabled", true); })) << listed().dump();
  ASSERT_TRUE(wait_for([&] {
    const auto labels = texts_of<QLabel>(rewards->list(), QStringLiteral("reward_label"));
    return labels.size() == 1 && labels[0].endsWith(QStringLiteral("(disabled)"));
  }));

  rewards->delete_reward(id);
  ASSERT_TRUE(wait_for([&] { return listed().empty(); })) << listed().dump();
  ASSERT_TRUE(wait_for(
      [&] { return !texts_of<QLabel>(rewards->list(), QStringLiteral("empty_line")).empty(); }));
}

// A reward added in the window on a channel signed in at Twitch (the stand-in) exists on
// Twitch with the prefix, and its edit reaches Twitch too.
TEST_F(StreamUi, RewardsWindowCreatesTheRewardOnTwitch) {
  fakes::TwitchFake twitch;
  testing::TwitchBackend real(twitch);
  open();
  const auto session = real.pair();
  ASSERT_TRUE(session);
  app->_set_live_source("twitch", nullptr, *session);
  window->open_rewards();
  RewardsWindow* rewards = window->rewards_window();
  ASSERT_NE(rewards, nullptr);
  ASSERT_TRUE(wait_for(
      [&] { return !texts_of<QLabel>(rewards->list(), QStringLiteral("empty_line")).empty(); }));

  RewardDialog* add = rewards->open_dialog();
  add->title_entry()->setText("Hydrate");
  add->cost_entry()->setText("250");
  add->save();
  ASSERT_TRUE(wait_for([&] { return twitch.rewards(testing::STREAMER.id).size() == 1; }));
  const Json on_twitch = twitch.rewards(testing::STREAMER.id)[0];
  EXPECT_EQ(on_twitch["title"], "LirraTTS: Hydrate");
  EXPECT_EQ(on_twitch["cost"], 250);
  ASSERT_TRUE(wait_for([&] { return rewards->status()->text() == "1 reward(s)."; }))
      << rewards->status()->text().toStdString();

  RewardDialog* edit = rewards->open_dialog(on_twitch["id"].get<std::string>());
  edit->cost_entry()->setText("40");
  edit->save();
  ASSERT_TRUE(wait_for([&] { return twitch.rewards(testing::STREAMER.id)[0]["cost"] == 40; }));
}

// ---- Bits alerts window ----

TEST_F(StreamUi, BitsAlertsWindowEditsTheStoreAndPushesAfterEveryChange) {
  add_sound("airhorn");
  open();
  stream::BackendSession session{backend.base_url(), "tok", std::nullopt, false};
  app->_set_live_source("twitch", nullptr, session);
  window->open_bits_alerts();
  BitsAlertsWindow* bits_win = window->bits_alerts_window();
  ASSERT_NE(bits_win, nullptr);
  EXPECT_EQ(texts_of<QLabel>(bits_win->list(), QStringLiteral("empty_line"))[0],
            "No Bits alerts yet. Add one above.");

  bits_win->title_entry()->setText("   ");
  bits_win->add_from_form();
  EXPECT_EQ(bits_win->status()->text(), "Give the alert a title first.");
  EXPECT_TRUE(bits::list_alerts().empty());

  bits_win->title_entry()->setText("Hype");
  bits_win->action_menu()->setCurrentText("Sound: airhorn");
  bits_win->bits_menu()->setCurrentText("500 Bits");
  bits_win->add_from_form();
  EXPECT_EQ(bits_win->status()->text(), "Added \u201cHype\u201d (500 Bits).");
  ASSERT_EQ(bits::list_alerts().size(), 1u);
  EXPECT_EQ(bits::list_alerts()[0].action, "sound:airhorn");
  EXPECT_EQ(bits::list_alerts()[0].bits_cost, 500);
  EXPECT_EQ(texts_of<QLabel>(bits_win->list(), QStringLiteral("alert_kind"))[0],
            "Sound \u00b7 500 Bits");
  EXPECT_TRUE(bits_win->title_entry()->text().isEmpty());
  ASSERT_TRUE(backend.wait_calls("PUT /app/ext-alerts", 1));

  bits_win->title_entry()->setText("Wave");
  bits_win->action_menu()->setCurrentText("Default voice");
  bits_win->add_from_form();
  const long long hype = bits::list_alerts()[0].id;
  const long long wave = bits::list_alerts()[1].id;

  // A row's switch keeps the selection.
  bits_win->set_selected(hype, true);
  bits_win->set_enabled(wave, false);
  EXPECT_FALSE(bits::get_alert(wave)->enabled);
  EXPECT_EQ(bits_win->selection().size(), 1u);
  EXPECT_TRUE(bits_win->row_box(hype)->isChecked());

  bits_win->set_selected(wave, true);
  bits_win->ask_bits = [] { return std::optional<long long>(1000); };
  bits_win->bulk_set_bits();
  EXPECT_EQ(bits_win->status()->text(), "Set 2 alert(s) to 1000 Bits.");
  EXPECT_TRUE(bits_win->selection().empty());
  EXPECT_EQ(bits::get_alert(wave)->bits_cost, 1000);

  // Tile images: a bad file is refused, a good one makes the button green with a clear button.
  const fs::path bad = scratch.path() / "bad.png";
  write_file_atomic(bad, "not an image");
  dialogs->files = {bad};
  bits_win->pick_image(hype);
  EXPECT_TRUE(bits_win->status()->text().startsWith("Couldn't use that image: "));
  const fs::path good = scratch.path() / "good.png";
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(Qt::green);
  ASSERT_TRUE(image.save(QString::fromStdString(good.string())));
  dialogs->files = {good};
  bits_win->pick_image(hype);
  EXPECT_EQ(bits_win->status()->text(), "Tile image set. Viewers see it on the alert.");
  EXPECT_EQ(bits_win->list()->findChildren<QPushButton*>(QStringLiteral("clear_image_btn")).size(),
            1u);
  ASSERT_TRUE(backend.wait_calls("PUT /app/ext-alerts/" + std::to_string(hype) + "/image", 1));

  // Removing the chosen sound makes the picker fall back to "Default voice".
  bits_win->action_menu()->setCurrentText("Sound: airhorn");
  sounds::remove_sound("airhorn");
  app->_on_library_change();
  EXPECT_EQ(bits_win->action_menu()->currentText(), "Default voice");

  bits_win->bulk_remove();
  EXPECT_EQ(bits_win->status()->text(), "Select one or more alerts first.");
  bits_win->select_all(true);
  dialogs->answers = {true};
  bits_win->bulk_remove();
  EXPECT_EQ(bits_win->status()->text(), "Removed 2 alert(s).");
  EXPECT_TRUE(bits::list_alerts().empty());
}

}  // namespace
}  // namespace lirra
