// Real Twitch, end to end, as far as it can be here: the real lirra-backend (not in development
// mode) signed in at the Twitch stand-in, the real lirra window under a private X server. The
// streamer pairs with `lirra-cli stream pair` and a browser following the redirects; events sent
// through the stand-in's EventSub socket are spoken and captioned with the default wording;
// managed redemptions are settled and the cooldown notice is posted through Helix.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "built_app.h"
#include "copying_player.h"
#include "overlay/port_holder.h"
#include "overlay/raw_client.h"
#include "stream/backend_client.h"
#include "stream_app_env.h"
#include "support/twitch_backend.h"
#include "test_env.h"
#include "x11_session.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::STREAMER;
using testing::wait_until;

const fs::path APP_DIR = testing::app_dir();
constexpr const char* WINDOW_TITLE = testing::MAIN_WINDOW_TITLE;

class TwitchE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(APP_DIR / "lirra")) << "build the lirra target first";
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  }

  std::vector<std::string> env() const {
    return testing::stream_app_env(x, data.path(), player.script(), backend.base_url(),
                                   session_file);
  }

  // `lirra-cli stream pair` prints the address; the "browser" follows it through Twitch.
  void pair_from_the_command_line() {
    EXPECT_EQ(testing::pair_from_the_command_line(env(), data.path() / "pair.txt", ""), "");
    ASSERT_TRUE(fs::exists(session_file));
  }

  stream::BackendSession stored_session() const {
    return stream::BackendSession::from_json(read_json_file(session_file).value()).value();
  }

  void write_settings(const Json& settings) {
    fs::create_directories(data_dir);
    write_file_atomic(data_dir / "settings.json", settings.dump());
  }

  testing::XvfbSession x;
  fakes::TwitchFake twitch;
  testing::TwitchBackend backend{twitch};
  TempDir data{"lirra_twitch_e2e_"};
  fs::path data_dir = data.path() / "LirraTTS-Data";
  fs::path session_file = data.path() / "session" / "twitch.json";
  testing::CopyingPlayer player{testing::CopyingPlayer::Mode::return_at_once};
};

TEST_F(TwitchE2E, TwitchEventsAreSpokenWordedSettledAndAnsweredInChat) {
  pair_from_the_command_line();
  const auto session = stored_session();
  EXPECT_EQ(session.login, STREAMER.login);
  const std::string voice_reward =
      stream::create_reward(session, "Say it", 100, "voice:", "Your words")["id"];
  const std::string sound_reward =
      stream::create_reward(session, "Airhorn", 50, "sound:no_such_sound")["id"];

  int overlay_base = 0;
  {
    const testing::PortHolder probe(11);
    overlay_base = probe.first();
  }
  write_settings({{"overlay_enabled", true},
                  {"overlay_port", overlay_base},
                  {"audio_output", "both"},
                  {"twitch_chat_cmd_only", true},
                  {"twitch_chat_cooldown_s", 600}});
  ProcessSpec spec;
  spec.program = APP_DIR / "lirra";
  spec.env = env();
  auto lirra = ChildProcess::start(spec);
  const auto window = x.find_window(WINDOW_TITLE, 30s);
  ASSERT_TRUE(window) << "no main window appeared";

  const std::optional<int> overlay_port = testing::find_overlay_port(overlay_base);
  ASSERT_TRUE(overlay_port) << "no overlay server answered";
  testing::EventStream captions(*overlay_port);
  ASSERT_TRUE(captions.head());

  // The window connects on its own; the backend then holds the channel's EventSub session.
  ASSERT_TRUE(wait_until([&] { return twitch.enabled_subscriptions(STREAMER.id) == 10; }, 90s))
      << "lirra never connected: " << backend.process().stderr_text();

  const auto chat = [&](const std::string& id, const std::string& text) {
    return twitch.notify(
        STREAMER.id, "channel.chat.message",
        {{"chatter_user_name", "viewer_one"},
         {"chatter_user_login", "viewer_one"},
         {"chatter_user_id", "501"},
         {"message_id", id},
         {"message", {{"text", text}, {"fragments", {{{"type", "text"}, {"text", text}}}}}}});
  };
  ASSERT_EQ(chat("c1", "!tts hello there"), 1);
  ASSERT_EQ(chat("c2", "!tts again"), 1);
  ASSERT_TRUE(wait_until([&] { return !twitch.chat_messages().empty(); }, 60s))
      << "no cooldown notice reached Send Chat Message";
  EXPECT_NE(twitch.chat_messages()[0].find("on cooldown"), std::string::npos);

  twitch.notify(STREAMER.id, "channel.cheer", Json::object());
  twitch.notify(STREAMER.id, "channel.subscription.message", Json::object());
  twitch.notify(STREAMER.id, "channel.follow", {{"user_name", "NewFan"}});
  const auto redeem = [&](const std::string& reward_id, const std::string& title,
                          const std::string& redemption_id, const std::string& input) {
    twitch.notify(STREAMER.id, "channel.channel_points_custom_reward_redemption.add",
                  {{"id", redemption_id},
                   {"user_input", input},
                   {"reward", {{"id", reward_id}, {"title", "LirraTTS: " + title}, {"cost", 1}}}});
  };
  redeem(voice_reward, "Say it", "red-voice", "thanks for the stream");
  redeem(sound_reward, "Airhorn", "red-sound", "");

  const auto settled = [&](const std::string& id) {
    for (const auto& row : twitch.redemption_updates()) {
      if (row.value("id", "") == id) return row.value("status", "");
    }
    return std::string();
  };
  EXPECT_TRUE(wait_until([&] { return settled("red-sound") == "CANCELED"; }, 60s));
  ASSERT_TRUE(wait_until([&] { return settled("red-voice") == "FULFILLED"; }, 240s))
      << "the redemption was never fulfilled";

  const std::set<std::string> wanted{
      "viewer_one says: hello there", "Cool_User cheered 1000 bits: pogchamp",
      "Cool_User subscribed for 15 months! Love the stream! FevziGG", "NewFan is now following!"};
  std::set<std::string> seen;
  std::vector<std::string> all;
  while (!std::ranges::includes(seen, wanted) || all.size() < 5) {
    const auto message = captions.next(60s);
    ASSERT_TRUE(message) << "captions so far: " << Json(all).dump();
    if (!message->starts_with("data: ")) continue;
    const Json frame = Json::parse(message->substr(6), nullptr, false);
    if (frame.is_object() && frame.value("type", "") == "speak") {
      all.push_back(frame.value("text", ""));
      seen.insert(all.back());
    }
  }
  EXPECT_TRUE(std::ranges::any_of(all, [](const std::string& t) {
    return t.find("thanks for the stream") != std::string::npos;
  })) << Json(all).dump();
  EXPECT_FALSE(std::ranges::any_of(
      all, [](const std::string& t) { return t.find("again") != std::string::npos; }));
  EXPECT_GE(player.clip_count(), 5u);

  ASSERT_TRUE(x.request_close(*window));
  const auto code = lirra->wait_for(10s);
  ASSERT_TRUE(code.has_value()) << "lirra still runs after its window was closed";
  EXPECT_EQ(*code, 0);
  // Its stream closed: the channel's subscriptions are deleted at Twitch.
  EXPECT_TRUE(wait_until([&] { return twitch.subscriptions().empty(); }, 30s));
}

}  // namespace
}  // namespace lirra
