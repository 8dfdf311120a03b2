// Real YouTube, end to end, as far as it can be here: the real lirra-backend (not in development
// mode) signed in at the Google stand-in, the real lirra window under a private X server. The
// streamer pairs with `lirra-cli stream pair --youtube` and a browser following the redirects;
// live-chat messages added at the stand-in are spoken and captioned with the default wording,
// filtered by the Super Chat minimum and the !tts cooldown, whose notice is posted through
// liveChatMessages.insert; the chat's history is never read, and a chat that ends hands over to
// the next broadcast without losing or doubling a line.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "built_app.h"
#include "copying_player.h"
#include "net/url.h"
#include "overlay/port_holder.h"
#include "overlay/raw_client.h"
#include "stream/backend_client.h"
#include "stream_app_env.h"
#include "support/youtube_backend.h"
#include "test_env.h"
#include "x11_session.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::wait_until;
using testing::YT_STREAMER;

const fs::path APP_DIR = testing::app_dir();
constexpr const char* WINDOW_TITLE = testing::MAIN_WINDOW_TITLE;

Json by(const std::string& name, const Json& more = Json::object()) {
  Json fields = more;
  fields["authorDetails"]["channelId"] = "UC" + to_lower_ascii(name) + "00000000000000";
  fields["authorDetails"]["displayName"] = name;
  return fields;
}

Json text_of(const std::string& text) {
  return {{"snippet", {{"displayMessage", text}, {"textMessageDetails", {{"messageText", text}}}}}};
}

class YouTubeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(APP_DIR / "lirra")) << "build the lirra target first";
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  }

  std::vector<std::string> env() const {
    auto vars = testing::stream_app_env(x, data.path(), player.script(), backend.base_url(),
                                        data.path() / "session" / "twitch.json");
    vars.push_back("LIRRA_YOUTUBE_SESSION_FILE=" + session_file.string());
    return vars;
  }

  // `lirra-cli stream pair --youtube` prints the address; the "browser" follows it through Google.
  void pair_from_the_command_line() {
    EXPECT_EQ(testing::pair_from_the_command_line(env(), data.path() / "pair.txt", "--youtube"),
              "");
    ASSERT_TRUE(fs::exists(session_file));
  }

  // The backend reads past the chat's history: what is added now is news.
  void wait_reading(const std::string& chat) {
    ASSERT_TRUE(wait_until(
        [&] {
          for (const auto& r : google.requests_to("GET", "/youtube/v3/liveChat/messages")) {
            if (net::query_value(r.query, "liveChatId") == chat &&
                net::query_value(r.query, "pageToken")) {
              return true;
            }
          }
          return false;
        },
        120s))
        << "lirra never started reading " << chat << ": " << backend.process().stderr_text();
  }

  void write_settings(const Json& settings) {
    fs::create_directories(data_dir);
    write_file_atomic(data_dir / "settings.json", settings.dump());
  }

  testing::XvfbSession x;
  fakes::GoogleFake google;
  testing::YouTubeBackend backend{google};
  TempDir data{"lirra_youtube_e2e_"};
  fs::path data_dir = data.path() / "LirraTTS-Data";
  fs::path session_file = data.path() / "session" / "youtube.json";
  testing::CopyingPlayer player{testing::CopyingPlayer::Mode::return_at_once};
};

TEST_F(YouTubeE2E, YouTubeChatIsSpokenWordedFilteredAndAnsweredInChat) {
  pair_from_the_command_line();
  const std::string first_chat = google.start_broadcast(YT_STREAMER.id);
  google.add_message(YT_STREAMER.id, "textMessageEvent",
                     by("Oldtimer", text_of("!tts said before Lirra came")));

  int overlay_base = 0;
  {
    const testing::PortHolder probe(11);
    overlay_base = probe.first();
  }
  write_settings({{"overlay_enabled", true},
                  {"overlay_port", overlay_base},
                  {"audio_output", "both"},
                  {"youtube_chat_cmd_only", true},
                  {"youtube_chat_cooldown_s", 600},
                  {"twitch_min_superchat", 3.0}});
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

  // The window connects on its own; the backend then reads the chat past its history.
  wait_reading(first_chat);

  google.add_message(YT_STREAMER.id, "textMessageEvent", by("Ann", text_of("!tts hello there")));
  google.add_message(YT_STREAMER.id, "textMessageEvent", by("Ann", text_of("!tts again")));
  ASSERT_TRUE(wait_until([&] { return !google.inserted_messages().empty(); }, 60s))
      << "no cooldown notice reached liveChatMessages.insert";
  EXPECT_NE(google.inserted_messages()[0].find("on cooldown"), std::string::npos);

  google.add_message(YT_STREAMER.id, "superChatEvent", by("Bea"));
  Json small = by("Cal");
  small["snippet"]["superChatDetails"] = {{"amountMicros", "2000000"},
                                          {"amountDisplayString", "$2.00"},
                                          {"userComment", "too small to read"}};
  google.add_message(YT_STREAMER.id, "superChatEvent", small);
  google.add_message(YT_STREAMER.id, "newSponsorEvent", by("Dee"));

  // The broadcast ends; the next one's chat is read too.
  google.end_chat(YT_STREAMER.id, fakes::ChatEnd::OfflinePage);
  const std::string second_chat = google.start_broadcast(YT_STREAMER.id);
  wait_reading(second_chat);
  google.add_message(YT_STREAMER.id, "memberMilestoneChatEvent", by("Eve"));

  const std::set<std::string> wanted{
      "Ann says: hello there", "Bea sent a Super Chat of $5.00: Love the stream!",
      "Dee is now a member!", "Eve is now a member! A year already!"};
  std::map<std::string, int> seen;
  std::vector<std::string> all;
  while (seen.size() < wanted.size() ||
         !std::ranges::all_of(wanted, [&](const auto& w) { return seen.contains(w); })) {
    const auto message = captions.next(60s);
    ASSERT_TRUE(message) << "captions so far: " << Json(all).dump();
    if (!message->starts_with("data: ")) continue;
    const Json frame = Json::parse(message->substr(6), nullptr, false);
    if (frame.is_object() && frame.value("type", "") == "speak") {
      all.push_back(frame.value("text", ""));
      ++seen[all.back()];
    }
  }
  // Nothing else came: no history, no refused command, no small Super Chat, no notice, no double.
  while (const auto message = captions.next(3s)) {
    if (!message->starts_with("data: ")) continue;
    const Json frame = Json::parse(message->substr(6), nullptr, false);
    if (frame.is_object() && frame.value("type", "") == "speak") {
      all.push_back(frame.value("text", ""));
    }
  }
  EXPECT_EQ(all.size(), wanted.size()) << Json(all).dump();
  EXPECT_GE(player.clip_count(), wanted.size());

  ASSERT_TRUE(x.request_close(*window));
  const auto code = lirra->wait_for(10s);
  ASSERT_TRUE(code.has_value()) << "lirra still runs after its window was closed";
  EXPECT_EQ(*code, 0);
  // Its stream closed: the backend stops polling the chat.
  const auto polls = [&] { return google.requests_to("GET", "/youtube/v3/liveChat/messages"); };
  EXPECT_TRUE(wait_until(
      [&] {
        const auto before = polls().size();
        std::this_thread::sleep_for(3s);
        return polls().size() == before;
      },
      60s));
}

}  // namespace
}  // namespace lirra
