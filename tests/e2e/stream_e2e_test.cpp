// A live stream read aloud, end to end: the real lirra-backend in development mode, the real
// lirra window under a private X server, connected through a stored development session. Chat
// lines and redemptions injected at the backend are spoken (a stand-in player keeps each clip),
// shown on the caption overlay and settled at the backend.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "built_app.h"
#include "copying_player.h"
#include "net/http_client.h"
#include "overlay/port_holder.h"
#include "overlay/raw_client.h"
#include "stream_app_env.h"
#include "support/backend_process.h"
#include "test_env.h"
#include "x11_session.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path APP_DIR = testing::app_dir();
constexpr const char* WINDOW_TITLE = "^Lirra 0\\.15\\.0$";
constexpr const char* CHANNEL = "e2e_streamer";

using testing::wait_until;

class StreamE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(APP_DIR / "lirra")) << "build the lirra target first";
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  }

  std::vector<std::string> env() const {
    return testing::stream_app_env(x, data.path(), player.script(), backend.base_url(),
                                   session_file);
  }

  // The streamer's stored development session, made the way a developer makes it.
  void store_dev_session() {
    ProcessSpec cli;
    cli.program = APP_DIR / "lirra-cli";
    cli.args = {"stream", "dev-session", CHANNEL, "--backend", backend.base_url()};
    cli.env = env();
    const auto made = run_process(cli, 60s);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_TRUE(fs::exists(session_file));
  }

  void write_settings(const Json& settings) {
    fs::create_directories(data_dir);
    write_file_atomic(data_dir / "settings.json", settings.dump());
  }

  std::unique_ptr<ChildProcess> start_lirra() {
    ProcessSpec spec;
    spec.program = APP_DIR / "lirra";
    spec.env = env();
    return ChildProcess::start(spec);
  }

  // Injects one event for the channel; how many live connections received it.
  int inject(const Json& event) const {
    const auto [status, reply] =
        backend.dev("POST", "/dev/events", {{"login", CHANNEL}, {"event", event}});
    return status == 200 ? reply.value("delivered", 0) : 0;
  }

  Json chat_log() const {
    return backend.dev("GET", std::string("/dev/chat?login=") + CHANNEL)
        .second.value("messages", Json::array());
  }

  // The settled status of a redemption at the backend, or "" while it is open.
  std::string settled(const std::string& redemption_id) const {
    const Json results = backend.dev("GET", std::string("/dev/redemptions?login=") + CHANNEL)
                             .second.value("results", Json::array());
    for (const auto& row : results) {
      if (row.value("redemption_id", "") == redemption_id) return row.value("status", "");
    }
    return "";
  }

  void close_and_expect_exit(ChildProcess& lirra, const std::string& window) {
    ASSERT_TRUE(x.request_close(window));
    const auto code = lirra.wait_for(10s);
    ASSERT_TRUE(code.has_value()) << "lirra still runs after its window was closed";
    EXPECT_EQ(*code, 0);
  }

  testing::XvfbSession x;
  testing::BackendProcess backend;
  TempDir data{"lirra_stream_e2e_"};
  fs::path data_dir = data.path() / "LirraTTS-Data";
  fs::path session_file = data.path() / "session" / "twitch.json";
  testing::CopyingPlayer player{testing::CopyingPlayer::Mode::return_at_once};
};

TEST_F(StreamE2E, ChatAndRedemptionsAreSpokenCaptionedAndSettled) {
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
  store_dev_session();
  auto lirra = start_lirra();
  const auto window = x.find_window(WINDOW_TITLE, 30s);
  ASSERT_TRUE(window) << "no main window appeared";

  const std::optional<int> overlay_port = testing::find_overlay_port(overlay_base);
  ASSERT_TRUE(overlay_port) << "no overlay server answered";
  testing::EventStream captions(*overlay_port);
  ASSERT_TRUE(captions.head());

  // The window connects on its own a second after start; until then nobody receives events.
  const Json hello{{"kind", "chat"}, {"user", "viewer_one"}, {"message", "!tts hello"}};
  ASSERT_TRUE(wait_until([&] { return inject(hello) > 0; }, 60s))
      << "lirra never connected to the backend";

  // A second command inside the cooldown is not read; the chat gets exactly one notice.
  ASSERT_EQ(inject({{"kind", "chat"}, {"user", "viewer_two"}, {"message", "!tts again"}}), 1);
  ASSERT_TRUE(wait_until([&] { return !chat_log().empty(); }, 30s)) << "no cooldown notice";

  // A managed reward reading the viewer's message, and one whose sound does not exist.
  ASSERT_EQ(inject({{"kind", "redemption"},
                    {"user", "viewer_three"},
                    {"reward", "Say it"},
                    {"message", "thanks for the stream"},
                    {"action", "voice:"},
                    {"reward_id", "rw-voice"},
                    {"redemption_id", "red-voice"}}),
            1);
  ASSERT_EQ(inject({{"kind", "redemption"},
                    {"user", "viewer_four"},
                    {"reward", "Airhorn"},
                    {"action", "sound:no_such_sound"},
                    {"reward_id", "rw-sound"},
                    {"redemption_id", "red-sound"}}),
            1);
  EXPECT_TRUE(wait_until([&] { return settled("red-sound") == "CANCELED"; }, 30s))
      << settled("red-sound");

  // The engine may still be loading: the spoken lines wait for it.
  ASSERT_TRUE(wait_until([&] { return settled("red-voice") == "FULFILLED"; }, 180s))
      << "the redemption was never fulfilled: " << settled("red-voice");
  ASSERT_TRUE(wait_until([&] { return player.clip_count() >= 2; }, 60s));

  // Captions came in the order the lines were read, and the cooled-down command was not read.
  std::vector<std::string> texts;
  while (texts.size() < 2) {
    const auto message = captions.next(30s);
    ASSERT_TRUE(message) << "captions so far: " << texts.size();
    if (!message->starts_with("data: ")) continue;
    const Json frame = Json::parse(message->substr(6), nullptr, false);
    if (frame.is_object() && frame.value("type", "") == "speak") {
      texts.push_back(frame.value("text", ""));
    }
  }
  EXPECT_NE(texts[0].find("hello"), std::string::npos) << texts[0];
  EXPECT_EQ(texts[0].find("!tts"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("thanks for the stream"), std::string::npos) << texts[1];
  EXPECT_EQ(player.clip_count(), 2u);
  EXPECT_EQ(chat_log().size(), 1u) << chat_log().dump();

  close_and_expect_exit(*lirra, *window);
}

// scripts/run --demo's backend part, run as the script runs it: the backend starts, the window
// connects to its demo channel on its own, and closing the window stops the backend.
TEST_F(StreamE2E, TheDemoStartsABackendTheWindowConnectsToAndStopsIt) {
  const fs::path demo_dir = data.path() / "demo";
  ProcessSpec script;
  script.program = "/bin/bash";
  script.args = {"-c",
                 "set -euo pipefail; source \"$0/scripts/demo.sh\"; demo_start \"$1\" \"$2\"; "
                 "trap demo_stop EXIT; demo_help; \"$1/lirra\"",
                 LIRRA_SOURCE_DIR, APP_DIR.string(), demo_dir.string()};
  std::vector<std::string> script_env;
  for (const auto& entry : env()) {
    if (!entry.starts_with("LIRRA_TWITCH_")) script_env.push_back(entry);
  }
  script.env = script_env;
  auto demo = ChildProcess::start(script);

  // The address and the admin token, as the script prints them to the user.
  std::string url, token;
  ASSERT_TRUE(wait_until(
      [&] {
        const auto lines = split_lines(read_file(demo_dir / "backend.out").value_or(""));
        if (lines.size() < 2) return false;
        url = lines[0].substr(lines[0].rfind(' ') + 1);
        token = lines[1].substr(lines[1].rfind(' ') + 1);
        return true;
      },
      60s));
  const auto window = x.find_window(WINDOW_TITLE, 60s);
  ASSERT_TRUE(window) << "no main window appeared";
  const std::string pid_text = read_file(demo_dir / "backend.pid").value_or("");
  const pid_t backend_pid = static_cast<pid_t>(parse_int(trim(pid_text)).value_or(0));
  ASSERT_GT(backend_pid, 0);

  const auto delivered = [&] {
    net::HttpRequest request;
    request.method = "POST";
    request.url = url + "/dev/events";
    request.headers.set("Authorization", "Bearer " + token);
    request.headers.set("Content-Type", "application/json");
    request.body =
        Json{{"login", "demo"}, {"event", {{"kind", "follow"}, {"user", "first_fan"}}}}.dump();
    const auto reply = net::http_send(request);
    return reply.status == 200 &&
           parse_json(reply.body).value_or(Json::object()).value("delivered", 0) > 0;
  };
  ASSERT_TRUE(wait_until(delivered, 60s)) << "the window never connected to the demo backend";

  ASSERT_TRUE(x.request_close(*window));
  ASSERT_TRUE(demo->wait_for(30s).has_value()) << "the demo script did not end with the window";
  EXPECT_TRUE(wait_until([&] { return ::kill(backend_pid, 0) != 0; }, 10s))
      << "the backend still runs after the window closed";
}

}  // namespace
}  // namespace lirra
