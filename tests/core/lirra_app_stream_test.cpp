// Live-event routing through the application object: filters and wording, the chat-command
// cooldown and its chat notice, managed rewards and their settlement at a backend on loopback,
// Bits alerts and their sync to the panel, and bad input.

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <limits>

#include "base/files.h"
#include "base/text.h"
#include "core/app_stream_fixture.h"
#include "core/app_test_support.h"
#include "core/lirra_app.h"
#include "library/bits.h"
#include "library/blocklist.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/viewer_voices.h"
#include "library/voices.h"
#include "store/paths.h"
#include "store/settings.h"
#include "stream/session.h"
#include "stream/viewer_event.h"
#include "support/recording_backend.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using stream::ViewerEvent;
using testing::ACK;
using testing::AppStream;
using testing::CHAT;
using testing::event;
using testing::redemption;
using testing::tone;

// ---- Switches and filters ----

TEST_F(AppStream, FiltersAndWordingFollowTheSwitchesInTheirOrder) {
  start();
  blocklist::add_word("badword");
  // Words that do not repeat, so that cleaning leaves the message as it is.
  std::string long_message = "w0";
  for (int i = 1; long_message.size() < 300; ++i) long_message += " w" + std::to_string(i);

  struct Case {
    const char* name;
    std::function<void(LirraApp&)> setup;
    ViewerEvent evt;
    std::optional<std::string> line;
    std::optional<std::string> message_after;
  };
  ViewerEvent cheer_50 = event("cheer", "Ann", "go");
  cheer_50.bits = 50;
  ViewerEvent cheer_none = event("cheer", "Ann", "go");
  ViewerEvent superchat = event("superchat", "Ann", "hi");
  superchat.amount = "$4.99";
  superchat.amount_micros = 4'990'000;
  ViewerEvent youtube_chat = event("chat", "Ann", "hello");
  youtube_chat.provider = "youtube";
  const auto cmd_only = [](LirraApp& a) { a.set_chat_cmd_only("twitch", true); };

  const std::vector<Case> cases = {
      {"plain chat", {}, event("chat", "Ann", "  hello  "), "Ann says: hello", "hello"},
      {"blank chat", {}, event("chat", "Ann", "   "), std::nullopt, ""},
      {"chat without a message", {}, event("chat", "Ann"), std::nullopt, ""},
      {"command upper case", cmd_only, event("chat", "Ann", "!TTS hello"), "Ann says: hello",
       "hello"},
      {"command without a gap", cmd_only, event("chat", "Ann", "!ttshello"), "Ann says: hello",
       "hello"},
      {"command alone", cmd_only, event("chat", "Ann", "!tts   "), std::nullopt, std::nullopt},
      {"no command", cmd_only, event("chat", "Ann", "hello"), std::nullopt, std::nullopt},
      {"command only on Twitch", cmd_only, youtube_chat, "Ann says: hello", "hello"},
      {"switch off", [](LirraApp& a) { a.set_reading_enabled("chat", false); },
       event("chat", "Ann", "hello"), std::nullopt, std::nullopt},
      {"extension has no wording",
       {},
       event("extension", "Ann", "hello"),
       std::nullopt,
       std::nullopt},
      {"empty wording", [](LirraApp& a) { a.set_event_template("follow", ""); },
       event("follow", "Ann"), std::nullopt, std::nullopt},
      {"cheer below the minimum", [](LirraApp& a) { a.set_min_bits(100); }, cheer_50, std::nullopt,
       std::nullopt},
      {"cheer without bits counts as 0", [](LirraApp& a) { a.set_min_bits(1); }, cheer_none,
       std::nullopt, std::nullopt},
      {"cheer without bits, no minimum", {}, cheer_none, "Ann cheered bits: go", std::nullopt},
      {"super chat at the minimum", [](LirraApp& a) { a.set_min_superchat(4.99); }, superchat,
       "Ann sent a Super Chat of $4.99: hi", std::nullopt},
      {"super chat below the minimum", [](LirraApp& a) { a.set_min_superchat(5.0); }, superchat,
       std::nullopt, std::nullopt},
      {"wording with a typo reads as typed",
       [](LirraApp& a) { a.set_event_template("chat", "{user} says: {message"); },
       event("chat", "Ann", "hi"), "{user} says: {message", std::nullopt},
      {"long line cut to the maximum",
       {},
       event("chat", "Ann", long_message),
       ("Ann says: " + long_message).substr(0, 200),
       std::nullopt},
      {"blocked word in the line",
       {},
       event("chat", "Ann", "a BadWord here"),
       std::nullopt,
       std::nullopt},
      {"blocked word in the name",
       {},
       event("chat", "badword_fan", "hi"),
       std::nullopt,
       std::nullopt},
      {"blocked word beyond the cut",
       {},
       event("chat", "Ann", long_message + " badword"),
       ("Ann says: " + long_message).substr(0, 200),
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Every case starts from the stored defaults.
    app->set_chat_cmd_only("twitch", false);
    app->set_reading_enabled("chat", true);
    app->set_event_template("chat", "{user} says: {message}");
    app->set_event_template("follow", "{user} is now following!");
    app->set_min_bits(0);
    app->set_min_superchat(0.0);
    app->set_cooldown_seconds("twitch", 0);
    if (c.setup) c.setup(*app);
    ViewerEvent evt = c.evt;
    EXPECT_EQ(app->_format_event(evt), c.line) << c.name;
    if (c.message_after) {
      EXPECT_EQ(evt.message, c.message_after) << c.name;
    }
  }
}

// A huge minimum is clamped (as Max chars is) and never overflows into letting every Super Chat
// through; a hand-edited setting is clamped when it is read.
TEST_F(AppStream, SuperChatMinimumIsClampedAndComparedWithoutOverflow) {
  constexpr double TOP = 99'999'999;
  settings::set("twitch_min_superchat", 1e300);
  start();
  EXPECT_EQ(app->min_superchat(), TOP);

  struct Case {
    double typed;
    double kept;
    long long micros;  // the Super Chat's amount
    bool read;
  };
  const Case cases[] = {
      {1e13, TOP, 10'000, false},  // $0.01
      {1e300, TOP, 10'000, false},
      {1e13, TOP, 12'500'000'000'000, false},  // the top Super Chat in dong
      {std::numeric_limits<double>::infinity(), TOP, 10'000, false},
      {TOP, TOP, 99'999'999'000'000, true},
      {4.99, 4.99, 4'990'000, true},
      {5, 5, 4'990'000, false},
      {-5, 0, 10'000, true},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0, true},
  };
  for (const Case& c : cases) {
    app->set_min_superchat(c.typed);
    EXPECT_EQ(app->min_superchat(), c.kept) << c.typed;
    EXPECT_EQ(settings::get_number("twitch_min_superchat", -1), c.kept) << c.typed;
    ViewerEvent evt = event("superchat", "Ann", "hi");
    evt.amount = "x";
    evt.amount_micros = c.micros;
    EXPECT_EQ(app->_format_event(evt).has_value(), c.read) << c.typed << " vs " << c.micros;
  }
}

TEST_F(AppStream, CommandCooldownRefusesPerServiceWithOneNoticeInEachChat) {
  start();
  connect_twitch();
  connect("youtube");
  app->set_chat_cmd_only("twitch", true);
  app->set_chat_cmd_only("youtube", true);
  const auto format = [&](const std::string& message, const std::string& provider) {
    ViewerEvent evt = event("chat", "Ann", message);
    evt.provider = provider;
    return app->_format_event(evt);
  };

  now = 100.0;
  EXPECT_EQ(format("!tts one", "twitch"), "Ann says: one");
  EXPECT_FALSE(format("!tts", "twitch"));  // skipped before the gate: the window stays as it is
  now = 105.0;
  EXPECT_FALSE(format("!tts two", "twitch"));
  now = 106.0;
  EXPECT_FALSE(format("!tts three", "twitch"));
  ASSERT_TRUE(backend.wait_calls(CHAT, 1));
  // YouTube has its own gate: its first command passes, its first refusal posts to its chat.
  EXPECT_EQ(format("!tts uno", "youtube"), "Ann says: uno");
  now = 110.0;
  EXPECT_FALSE(format("!tts dos", "youtube"));
  EXPECT_FALSE(format("!tts tres", "youtube"));

  ASSERT_TRUE(backend.wait_calls(CHAT, 2));
  posts.drain(0.3);
  const auto chats = backend.calls_to(CHAT);
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0].json()["message"], "The !tts command is on cooldown, try again in 10s.");
  EXPECT_EQ(chats[0].authorization, "Bearer tok-twitch");
  EXPECT_EQ(chats[1].json()["message"], "The !tts command is on cooldown, try again in 11s.");
  EXPECT_EQ(chats[1].authorization, "Bearer tok-youtube");

  // A command that passes the gate and is then blocked still uses up the window.
  blocklist::add_word("rude");
  now = 200.0;
  EXPECT_FALSE(format("!tts rude words", "twitch"));
  now = 201.0;
  EXPECT_FALSE(format("!tts fine words", "twitch"));
  now = 216.0;
  EXPECT_EQ(format("!tts fine words", "twitch"), "Ann says: fine words");
}

TEST_F(AppStream, NoticeTemplateAndAFailingChatPostAreReportedOnce) {
  start();
  connect_twitch();
  backend.fail_with(409, "no live Twitch connection");
  app->set_chat_cmd_only("twitch", true);
  app->set_cooldown_notice("Wait {seconds} s, please");
  app->_on_twitch_event(event("chat", "Ann", "!tts one"));
  now = 103.5;
  app->_on_twitch_event(event("chat", "Ann", "!tts two"));
  ASSERT_TRUE(wait_status(
      "Twitch: couldn't post the cooldown notice to chat: 409: no live Twitch connection"));
  const auto chats = backend.calls_to(CHAT);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].json()["message"], "Wait 12 s, please");
  // The notice is never read aloud; the first command is.
  ASSERT_EQ(player.wait_for_plays(1).size(), 1u);
  posts.drain(0.3);
  const auto synths = script->synth_calls();
  ASSERT_EQ(synths.size(), 1u);
  EXPECT_EQ(synths[0].first, "Ann says: one");
}

TEST_F(AppStream, ChatLinesAreReadWithTheirDecorationsAndANonAsciiMessageApart) {
  add_sound("ding", 0.3);
  settings::set("twitch_notify_sound_chat", "ding");
  const fs::path clip = scratch.path() / "ann.wav";
  save_wav(clip, tone(1.0, 180.0).samples, 16000);
  voices::add_voice("Ann", clip);
  start();
  app->_on_voice_changed("Ann");
  app->_on_twitch_event(event("chat", "Ann", "Hyvää huomenta"), "youtube");
  const auto plays = player.wait_for_plays(2);
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[0].bytes, testing::wav_bytes(tone(0.3)));
  const auto synths = script->synth_calls();
  ASSERT_EQ(synths.size(), 2u);
  EXPECT_EQ(synths[0].first, "Ann says:");
  EXPECT_EQ(synths[1].first, "Hyvää huomenta");
}

// ---- Chat cleaning and viewer voices ----

ViewerEvent from_viewer(const std::string& login, const std::string& message,
                        std::vector<stream::ChatFragment> fragments = {}) {
  ViewerEvent evt = event("chat", login, message);
  evt.user_login = login;
  evt.fragments = std::move(fragments);
  return evt;
}

TEST_F(AppStream, ChatIsCleanedBeforeItsWordingAndTheBlocklistSeesTheRawText) {
  // The first start lists the common bots in the field.
  EXPECT_FALSE(settings::get("youtube_chat_ignored_users").is_string());
  start();
  EXPECT_NE(settings::get_text("youtube_chat_ignored_users").find("nightbot\nstreamelements"),
            std::string::npos);
  blocklist::add_word("badword");
  viewer_voices::set_nick("xx_gh0st_xx", "Ghost");
  const auto cmd_only = [](LirraApp& a) { a.set_chat_cmd_only("twitch", true); };
  const auto commands_on_youtube = [](LirraApp& a) {
    stream::ChatRules rules = a.chat_rules("youtube");
    rules.skip_commands = false;
    a.set_chat_rules("youtube", rules);
  };
  ViewerEvent youtube_command = event("chat", "Ann", "!discord");
  youtube_command.provider = "youtube";
  ViewerEvent cheer = event("cheer", "Ann", "Cheer100 gg");
  cheer.bits = 100;
  cheer.fragments = {{"cheermote", "Cheer100"}, {"text", " gg"}};

  struct Case {
    const char* name;
    std::function<void(LirraApp&)> setup;
    ViewerEvent evt;
    std::optional<std::string> line;
  };
  const std::vector<Case> cases = {
      {"emotes left out",
       {},
       from_viewer("ann", "nice Kappa play",
                   {{"text", "nice "}, {"emote", "Kappa"}, {"text", " play"}}),
       "ann says: nice play"},
      {"emote only", {}, from_viewer("ann", "Kappa", {{"emote", "Kappa"}}), std::nullopt},
      {"bot", {}, event("chat", "Nightbot", "Follow us!"), std::nullopt},
      {"link", {}, event("chat", "Ann", "see https://example.com/x"), "Ann says: see link"},
      {"blocked word hidden in a link",
       {},
       event("chat", "Ann", "see https://badword.example/x"),
       std::nullopt},
      {"spam cut", {}, event("chat", "Ann", "nooooooooo"), "Ann says: noooo"},
      {"nickname for {user}", {}, from_viewer("xx_gh0st_xx", "hi"), "Ghost says: hi"},
      {"command", {}, event("chat", "Ann", "!discord"), std::nullopt},
      {"command read where the service allows it", commands_on_youtube, youtube_command,
       "Ann says: !discord"},
      {"tts command with only an emote", cmd_only,
       from_viewer("ann", "!tts Kappa", {{"text", "!tts "}, {"emote", "Kappa"}}), std::nullopt},
      {"tts command with emotes", cmd_only,
       from_viewer("ann", "!tts hi Kappa", {{"text", "!tts hi "}, {"emote", "Kappa"}}),
       "ann says: hi"},
      {"cheermote left out, the cheer still read", {}, cheer, "Ann cheered 100 bits: gg"},
  };
  for (const Case& c : cases) {
    app->set_chat_cmd_only("twitch", false);
    app->set_cooldown_seconds("twitch", 15);
    app->set_chat_rules("youtube", stream::ChatRules::defaults());
    if (c.setup) c.setup(*app);
    ViewerEvent evt = c.evt;
    EXPECT_EQ(app->_format_event(evt), c.line) << c.name;
  }
  // An emote-only command did not use up the cooldown: the next command is read.
  app->set_chat_cmd_only("twitch", true);
  now = 300.0;
  ViewerEvent only_emote =
      from_viewer("ann", "!tts Kappa", {{"text", "!tts "}, {"emote", "Kappa"}});
  EXPECT_FALSE(app->_format_event(only_emote));
  now = 301.0;
  ViewerEvent next = event("chat", "Ann", "!tts next");
  EXPECT_EQ(app->_format_event(next), "Ann says: next");

  // Every rule is stored under its service's key.
  stream::ChatRules rules;
  rules.skip_emotes = false;
  rules.link_word = "  a link ";
  rules.ignored_users = {"Bot_One", "bot_one", "@Other"};
  app->set_chat_rules("youtube", rules);
  EXPECT_EQ(settings::get("youtube_chat_skip_emotes"), false);
  EXPECT_EQ(settings::get("youtube_chat_link_word"), "a link");
  EXPECT_EQ(settings::get("youtube_chat_ignored_users"), "bot_one\nother");
  EXPECT_EQ(settings::get("youtube_chat_skip_commands"), true);
  EXPECT_EQ(settings::get("youtube_chat_cut_repeats"), true);
  EXPECT_EQ(settings::get("youtube_chat_read_mentions_as_names"), true);
  EXPECT_EQ(app->chat_rules("twitch").link_word, "link");
}

class ViewerVoicesRouting : public AppStream {
 protected:
  void add_voice(const std::string& name, double hz) {
    const fs::path clip = scratch.path() / (name + ".wav");
    save_wav(clip, tone(1.0, hz).samples, 16000);
    voices::add_voice(name, clip);
  }
  // The reference each spoken line was rendered with, in order.
  std::vector<std::optional<fs::path>> refs_of(size_t lines) {
    EXPECT_TRUE(posts.run_until([&] { return script->synth_calls().size() >= lines; }, 60.0));
    std::vector<std::optional<fs::path>> refs;
    for (const auto& [text, ref] : script->synth_calls()) refs.push_back(ref);
    return refs;
  }
  size_t log_lines_with(const std::string& text) {
    size_t count = 0;
    for (const auto& line : split_lines(read_file(log_file()).value_or(""))) {
      count += line.find(text) != std::string::npos;
    }
    return count;
  }
};

TEST_F(ViewerVoicesRouting, EachViewerSpeaksInTheirOwnVoice) {
  add_voice("Picked", 150);
  add_voice("Alto", 220);
  add_voice("Bass", 90);
  start();
  app->_on_voice_changed("Picked");
  viewer_voices::set_voice("alice", "Alto");
  viewer_voices::set_voice("bob", "Bass");
  viewer_voices::set_voice("carol", "Deleted Voice 7f3");
  viewer_voices::set_voice("erin", "Random");
  for (const char* viewer : {"alice", "bob", "carol", "carol", "dave", "erin"}) {
    app->_on_twitch_event(from_viewer(viewer, "hello"));
  }
  const auto refs = refs_of(6);
  ASSERT_EQ(refs.size(), 6u);
  EXPECT_EQ(refs[0], voices::ref_for("Alto"));
  EXPECT_EQ(refs[1], voices::ref_for("Bass"));
  EXPECT_EQ(refs[2], voices::ref_for("Picked"));  // the stored voice is gone
  EXPECT_EQ(refs[3], voices::ref_for("Picked"));
  EXPECT_EQ(refs[4], voices::ref_for("Picked"));  // no entry
  EXPECT_FALSE(refs[5].has_value());              // Random: no reference
  EXPECT_EQ(log_lines_with("'Deleted Voice 7f3' of viewer carol"), 1u);

  // Every new viewer their own voice: a real one, the same each time.
  app->set_viewer_voice_auto(true);
  EXPECT_EQ(settings::get("viewer_voice_auto"), true);
  std::vector<std::string> names = viewer_voices::voice_choices();
  std::erase(names, std::string(LirraApp::RANDOM_VOICE));
  for (const char* viewer : {"dave", "dave", "frank", "alice"}) {
    app->_on_twitch_event(from_viewer(viewer, "hello"), "youtube");
  }
  const auto more = refs_of(10);
  ASSERT_EQ(more.size(), 10u);
  EXPECT_EQ(more[6], voices::ref_for(*viewer_voices::pick_voice("dave", names)));
  EXPECT_EQ(more[7], more[6]);
  EXPECT_EQ(more[8], voices::ref_for(*viewer_voices::pick_voice("frank", names)));
  EXPECT_EQ(more[9], voices::ref_for("Alto"));  // an entry wins over the automatic pick
}

TEST_F(ViewerVoicesRouting, TheVoiceCommandStoresAPickOrPostsTheListOncePerCooldown) {
  add_voice("Alto", 220);
  start();
  connect_twitch();
  app->set_cooldown_seconds("twitch", 15);
  // Off: the command is another bot's, never read and never stored.
  app->_on_twitch_event(from_viewer("ann", "!voice Alto"));
  app->set_viewer_voice_command(true);
  EXPECT_EQ(settings::get("viewer_voice_command"), true);
  posts.drain(0.2);
  EXPECT_FALSE(viewer_voices::find("ann"));

  now = 100.0;
  app->_on_twitch_event(from_viewer("ann", "!VOICE  alto "));
  EXPECT_EQ(viewer_voices::find("ann")->voice, "Alto");
  EXPECT_TRUE(wait_status("Viewer voices: ann now speaks as Alto."));
  app->_on_twitch_event(from_viewer("bob", "!voice Nobody"));
  now = 105.0;
  app->_on_twitch_event(from_viewer("bob", "!voice " + std::string(5000, 'z')));
  app->_on_twitch_event(from_viewer("bob", "!voice"), "youtube");  // YouTube posts nothing
  now = 116.0;
  app->_on_twitch_event(from_viewer("bob", "!voice " + std::string(5000, 'z')));
  ASSERT_TRUE(backend.wait_calls(CHAT, 2));
  posts.drain(0.3);
  const auto chats = backend.calls_to(CHAT);
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0].json()["message"], "Voices for !voice: Random, Alto");
  EXPECT_EQ(chats[1].json()["message"], "Voices for !voice: Random, Alto");
  EXPECT_FALSE(viewer_voices::find("bob"));
  // "!voices" is another command; nothing here was read aloud.
  app->_on_twitch_event(from_viewer("bob", "!voices"));
  posts.drain(0.2);
  EXPECT_TRUE(script->synth_calls().empty());
}

// ---- Managed rewards ----

TEST_F(AppStream, ManagedRewardsRunTheirActionAndAreSettled) {
  add_sound("ding", 0.2);
  start();
  connect_twitch();
  blocklist::add_word("rude");
  // The redemption switch does not stop a managed reward.
  app->set_reading_enabled("redemption", false);

  app->_on_twitch_event(redemption("voice:", "  read me  ", "r-voice"));
  app->_on_twitch_event(redemption("sound:ding", std::nullopt, "r-sound"));
  app->_on_twitch_event(redemption("voice:", "   ", "r-empty"));
  app->_on_twitch_event(redemption("sound:gone", std::nullopt, "r-missing"));
  app->_on_twitch_event(redemption("voice:", "so rude", "r-blocked"));
  app->_on_twitch_event(redemption("tts:hello", "hi", "r-unknown"));
  app->_on_twitch_event(redemption("media:gone", std::nullopt, "r-media"));
  ASSERT_TRUE(backend.wait_calls(ACK, 7));
  posts.drain(0.2);

  auto got = acks();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got,
            (std::vector<std::string>{"r-blocked=CANCELED", "r-empty=CANCELED", "r-media=CANCELED",
                                      "r-missing=CANCELED", "r-sound=FULFILLED",
                                      "r-unknown=CANCELED", "r-voice=FULFILLED"}));
  EXPECT_TRUE(view.said("Reward: sound 'gone' missing -- refunding."));
  EXPECT_TRUE(view.said("Reward: message blocked (contained \u201crude\u201d) -- refunding."));
  for (const auto& s : view.statuses) EXPECT_EQ(s.find("r-empty"), std::string::npos);
  // The voice line is the message alone, in the default preset (none is shipped here).
  const auto synths = script->synth_calls();
  ASSERT_EQ(synths.size(), 1u);
  EXPECT_EQ(synths[0].first, "read me");
  const auto call = backend.calls_to(ACK).front();
  EXPECT_EQ(call.json()["reward_id"], "rw-1");
  EXPECT_EQ(call.authorization, "Bearer tok-twitch");
}

TEST_F(AppStream, RewardLinesAreFulfilledWhenSkippedAndRefundedWhenTheyFailOrDoNotFit) {
  start();
  connect_twitch();
  // Skipped by a moderator: delivered, so fulfilled.
  app->_on_twitch_event(redemption("voice:", "block 5", "r-skipped"));
  ASSERT_TRUE(script->gate->wait_entered(1));
  script->gate->open();
  ASSERT_TRUE(posts.run_until([&] { return !player.plays().empty(); }));
  app->_skip_current(true);
  ASSERT_TRUE(backend.wait_calls(ACK, 1));
  EXPECT_EQ(acks(), std::vector<std::string>{"r-skipped=FULFILLED"});

  // Failed to render: refunded.
  {
    const std::lock_guard lock(script->mutex);
    script->synth_error = "model crashed";
  }
  app->_on_twitch_event(redemption("voice:", "fails", "r-failed"));
  ASSERT_TRUE(backend.wait_calls(ACK, 2));
  EXPECT_EQ(acks().back(), "r-failed=CANCELED");

  // Reading switched off: refused by the queue and refunded at once.
  app->_set_tts_enabled(false);
  app->_on_twitch_event(redemption("voice:", "muted", "r-muted"));
  ASSERT_TRUE(backend.wait_calls(ACK, 3));
  EXPECT_EQ(acks().back(), "r-muted=CANCELED");
}

TEST_F(AppStream, AFullQueueRefundsARewardAtOnce) {
  start();
  connect_twitch();
  script->gate = std::make_shared<testing::Gate>();
  hold_worker();
  for (size_t i = 0; i < SpeechQueue::CAPACITY; ++i) {
    ASSERT_TRUE(app->_enqueue_speech(SpeechItem::tts("filler", VoiceRef::random())));
  }
  app->_on_twitch_event(redemption("voice:", "one more", "r-full"));
  ASSERT_TRUE(backend.wait_calls(ACK, 1));
  EXPECT_EQ(acks(), std::vector<std::string>{"r-full=CANCELED"});
  script->gate->open();
}

TEST_F(AppStream, ABackendThatFailsEverySettlementIsReportedAndReadingGoesOn) {
  start();
  connect_twitch();
  backend.fail_with(403, "reconnect Twitch");
  app->_on_twitch_event(redemption("voice:", "", "r-1"));
  ASSERT_TRUE(wait_status("Reward: couldn't set redemption canceled: 403: reconnect Twitch"));
  app->_on_twitch_event(event("chat", "Ann", "still here"));
  ASSERT_EQ(player.wait_for_plays(1).size(), 1u);
  EXPECT_EQ(script->synth_calls().back().first, "Ann says: still here");
}

TEST_F(AppStream, WithoutALiveTwitchSourceNothingIsSettledOrPosted) {
  start();
  app->_on_twitch_event(redemption("voice:", "", "r-1"));
  app->set_chat_cmd_only("twitch", true);
  app->_on_twitch_event(event("chat", "Ann", "!tts a"));
  app->_on_twitch_event(event("chat", "Ann", "!tts b"));
  app->_push_bits_alerts();
  posts.drain(0.3);
  EXPECT_TRUE(backend.calls().empty());
}

// ---- Bits alerts ----

TEST_F(AppStream, BitsAlertPurchasesPlayTheirTileRegardlessOfSwitches) {
  add_sound("ding", 0.2);
  start();
  blocklist::add_word("rude");
  app->set_reading_enabled("extension", false);
  const auto sound_alert = bits::add_alert("Ding", "sound:ding", 100);
  const auto voice_alert = bits::add_alert("Say", "voice:", 100);
  const auto gone_alert = bits::add_alert("Gone", "sound:gone", 100);
  const auto purchase = [&](long long id, std::optional<std::string> message) {
    ViewerEvent evt = event("extension", "Ann", std::move(message));
    evt.bits = 100;
    evt.alert_id = id;
    app->_on_twitch_event(evt);
  };

  purchase(999, "hi");
  EXPECT_TRUE(wait_status("Bits alert 999 is unknown here -- ignoring."));
  purchase(gone_alert.id, std::nullopt);
  EXPECT_TRUE(wait_status("Bits: sound 'gone' missing."));
  purchase(voice_alert.id, "so rude");
  EXPECT_TRUE(wait_status("Bits: message contained a blocked word -- not read."));
  purchase(voice_alert.id, "   ");
  purchase(sound_alert.id, std::nullopt);
  purchase(voice_alert.id, "thanks!");
  ASSERT_EQ(player.wait_for_plays(2).size(), 2u);
  const auto synths = script->synth_calls();
  ASSERT_EQ(synths.size(), 1u);
  EXPECT_EQ(synths[0].first, "thanks!");
  // An extension event without an alert id is never read.
  app->set_reading_enabled("extension", true);
  purchase(0, "x");
  ViewerEvent plain = event("extension", "Ann", "plain");
  EXPECT_FALSE(app->_format_event(plain));
}

TEST_F(AppStream, TheBitsSyncPushesPlayableAlertsThenTheirImages) {
  add_sound("ding", 0.2);
  add_media("wave");
  start();
  const auto ding = bits::add_alert("Ding", "sound:ding", 100);
  bits::add_alert("Gone", "sound:gone", 50);
  const auto wave = bits::add_alert("Wave", "media:wave", 500);
  const fs::path png = scratch.path() / "tile.png";
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  ASSERT_TRUE(bits::set_image(ding.id, png));
  connect_twitch();
  app->_push_bits_alerts();
  const std::string wave_image = "/app/ext-alerts/" + std::to_string(wave.id) + "/image";
  ASSERT_TRUE(backend.wait_calls("DELETE " + wave_image, 1));
  const auto calls = backend.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].method + " " + calls[0].path, "PUT /app/ext-alerts");
  const Json alerts = calls[0].json()["alerts"];
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0]["id"], ding.id);
  EXPECT_EQ(alerts[0]["alertType"], "sound");
  EXPECT_EQ(alerts[1]["id"], wave.id);
  EXPECT_EQ(calls[1].method + " " + calls[1].path,
            "PUT /app/ext-alerts/" + std::to_string(ding.id) + "/image");
  EXPECT_EQ(calls[1].body, bits::image_bytes(ding.id)->bytes);
  EXPECT_EQ(calls[1].content_type, bits::image_bytes(ding.id)->content_type);

  // A library change re-syncs: the removed sound's alert leaves the panel.
  sounds::remove_sound("ding");
  app->_on_library_change();
  ASSERT_TRUE(backend.wait_calls("PUT /app/ext-alerts", 2));
  EXPECT_EQ(backend.calls_to("PUT /app/ext-alerts").back().json()["alerts"].size(), 1u);

  backend.fail_with(500, "boom");
  app->_push_bits_alerts();
  EXPECT_TRUE(wait_status("Bits: couldn't sync alerts to the panel: 500: boom"));
}

// ---- Bad input ----

TEST_F(AppStream, MalformedEventsAreReadSkippedOrRefundedWithoutStoppingTheStream) {
  start();
  connect_twitch();
  struct Case {
    const char* json;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {R"({"kind":"cheer","user":"Ann","bits":"lots","message":"go"})", "Ann cheered bits: go"},
      {R"({"kind":"chat","user":"Ann","message":42})", std::nullopt},
      {R"({"kind":"chat","user":null,"message":"hi"})", "says: hi"},
      {R"({"kind":"sub","user":"Ann","months":"3","tier":7})", "Ann subscribed for months!"},
  };
  for (const Case& c : cases) {
    auto evt = stream::event_from_message(Json::parse(c.json));
    ASSERT_TRUE(evt.has_value()) << c.json;
    EXPECT_EQ(app->_format_event(*evt), c.line) << c.json;
  }
  // A reward whose voice was deleted is read without a reference, and fulfilled.
  app->_on_twitch_event(redemption("voice:Ghost", "hello", "r-ghost"));
  ASSERT_TRUE(backend.wait_calls(ACK, 1));
  EXPECT_EQ(acks(), std::vector<std::string>{"r-ghost=FULFILLED"});
  EXPECT_FALSE(script->synth_calls().back().second.has_value());

  // A message of 100,000 characters with fragments that do not match it.
  ViewerEvent huge = from_viewer("ann", std::string(50000, 'a') + " " + std::string(49999, 'b'),
                                 {{"emote", "Kappa"}, {"sparkle", "x"}});
  EXPECT_EQ(app->_format_event(huge), "ann says: aaaa bbbb");
}

}  // namespace
}  // namespace lirra
