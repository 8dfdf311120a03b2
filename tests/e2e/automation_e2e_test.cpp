// The whole program under a private X server with its automation API switched on: a script on
// the same machine speaks lines, watches their events, skips, reads the queue and jumps the line,
// and lirra-cli's remote commands reach the running window.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "automation/ws_test_client.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "built_app.h"
#include "copying_player.h"
#include "net/loopback_port.h"
#include "test_env.h"
#include "x11_session.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path APP_DIR = testing::app_dir();
const fs::path MODEL = testing::local_model();
constexpr const char* WINDOW_TITLE = testing::MAIN_WINDOW_TITLE;
const std::string TOKEN = "e2e-token-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

class AutomationE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(APP_DIR / "lirra")) << "build the lirra target first";
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    port = net::pick_free_loopback_port();
    fs::create_directories(folder());
    // As the Settings switch leaves them: on, with a port and a token.
    write_file_atomic(folder() / "settings.json", dump_json(Json{{"automation_enabled", true},
                                                                 {"automation_port", port},
                                                                 {"automation_token", TOKEN}}));
  }

  fs::path folder() const { return data.path() / "LirraTTS-Data"; }

  std::vector<std::string> env() const {
    return x.env_with(
        {"XDG_DATA_HOME=" + data.path().string(), "HOME=" + data.path().string(),
         "LIRRA_PLAYER=" + player.script().string(), "LIRRA_GGUF_PATH=" + MODEL.string(),
         "LIRRA_DISCOVERY_BROADCAST=127.255.255.255", "LIRRA_AUTO_UPDATE=0",
         "LIRRA_UPDATE_URL=http://127.0.0.1:9/", "LIRRA_TWITCH_BACKEND=http://127.0.0.1:9",
         "HF_ENDPOINT=http://127.0.0.1:9"});
  }

  std::unique_ptr<ChildProcess> start_lirra() {
    ProcessSpec spec;
    spec.program = APP_DIR / "lirra";
    spec.env = env();
    auto lirra = ChildProcess::start(spec);
    const std::string line = "automation: listening on 127.0.0.1:" + std::to_string(port);
    EXPECT_TRUE(testing::wait_until(
        [&] {
          return read_file(folder() / "lirra.log").value_or("").find(line) != std::string::npos;
        },
        60s))
        << read_file(folder() / "lirra.log").value_or("(no log)");
    return lirra;
  }

  // Connects, says hello and subscribes to every event.
  void join(test::WsTestClient& client) {
    ASSERT_EQ(client.connect(port), 101);
    client.send(dump_json(Json{{"op", "hello"}, {"token", TOKEN}}));
    ASSERT_EQ(next(client)["ok"], true);
    client.send(R"({"op": "subscribe", "id": "s", "events": ["item_queued", "item_started",
        "item_finished", "item_dropped", "muted"]})");
    ASSERT_EQ(next(client)["ok"], true);
  }

  static Json next(test::WsTestClient& client) {
    const auto got = client.receive(120s);
    return got.message ? parse_json(*got.message).value_or(nullptr) : Json(nullptr);
  }

  // Sends a request and returns its reply; events met on the way are kept.
  Json request(test::WsTestClient& client, Json message) {
    message["id"] = ++last_id;
    client.send(dump_json(message));
    for (;;) {
      Json frame = next(client);
      if (frame.is_null()) return frame;
      if (frame.contains("event")) {
        events.push_back(std::move(frame));
      } else if (frame["id"] == last_id) {
        return frame;
      }
    }
  }

  // The next event of `name` for `item` (kept or still to come); null when none comes.
  Json await_event(test::WsTestClient& client, const std::string& name, std::uint64_t item) {
    for (;;) {
      for (auto it = events.begin(); it != events.end(); ++it) {
        if ((*it)["event"] == name && (*it)["item"]["id"] == item) {
          Json found = *it;
          events.erase(events.begin(), it + 1);
          return found;
        }
      }
      Json frame = next(client);
      if (frame.is_null()) return frame;
      if (frame.contains("event")) events.push_back(std::move(frame));
    }
  }

  testing::XvfbSession x;
  TempDir data{"lirra_auto_e2e_"};
  testing::CopyingPlayer player{testing::CopyingPlayer::Mode::return_at_once};
  unsigned short port = 0;
  int last_id = 0;
  std::vector<Json> events;
};

std::vector<std::uint64_t> pending_ids(const Json& queue) {
  std::vector<std::uint64_t> ids;
  for (const Json& entry : queue["pending"]) ids.push_back(entry["id"].get<std::uint64_t>());
  return ids;
}

TEST_F(AutomationE2E, AScriptSpeaksSkipsReadsTheQueueAndJumpsTheLine) {
  auto lirra = start_lirra();
  ASSERT_TRUE(x.find_window(WINDOW_TITLE, 30s)) << "no main window appeared";
  test::WsTestClient client;
  join(client);

  // Held, the lines wait in order; the one marked "next" goes before them.
  ASSERT_EQ(request(client, {{"op", "pause"}})["ok"], true);
  const Json first = request(client, {{"op", "speak"}, {"text", "The first line from a script."}});
  const Json second =
      request(client, {{"op", "speak"}, {"text", "The second line, waiting its turn."}});
  const Json urgent = request(
      client, {{"op", "speak"}, {"text", "An urgent line goes first."}, {"priority", "next"}});
  ASSERT_EQ(first["ok"], true) << first;
  ASSERT_EQ(second["ok"], true) << second;
  ASSERT_EQ(urgent["ok"], true) << urgent;
  const auto a = first["item"].get<std::uint64_t>();
  const auto b = second["item"].get<std::uint64_t>();
  const auto c = urgent["item"].get<std::uint64_t>();
  const Json queue = request(client, {{"op", "queue"}});
  EXPECT_EQ(pending_ids(queue), (std::vector<std::uint64_t>{c, a, b})) << queue;
  EXPECT_EQ(queue["paused"], true);
  EXPECT_EQ(queue["pending"][1]["text"], "The first line from a script.");
  EXPECT_EQ(queue["pending"][1]["source"], "api");
  for (const auto id : {a, b, c}) EXPECT_FALSE(await_event(client, "item_queued", id).is_null());

  // The urgent line starts; a skip during it stops it, and the other two play to their ends.
  ASSERT_EQ(request(client, {{"op", "resume"}})["ok"], true);
  ASSERT_FALSE(await_event(client, "item_started", c).is_null());
  ASSERT_EQ(request(client, {{"op", "skip"}})["ok"], true);
  EXPECT_EQ(await_event(client, "item_finished", c)["end"], "skipped");
  ASSERT_FALSE(await_event(client, "item_started", a).is_null());
  EXPECT_EQ(await_event(client, "item_finished", a)["end"], "played");
  ASSERT_FALSE(await_event(client, "item_started", b).is_null());
  EXPECT_EQ(await_event(client, "item_finished", b)["end"], "played");
  // Both lines that played reached the recording player (the skipped one may have been cut
  // before it kept a copy).
  EXPECT_TRUE(testing::wait_until([&] { return player.clip_count() >= 2; }, 30s))
      << "the recording player did not get both clips";

  // Ops that the window's library answers, and errors for what it lacks.
  const Json voices = request(client, {{"op", "voices"}});
  ASSERT_EQ(voices["ok"], true);
  EXPECT_NE(std::find(voices["voices"].begin(), voices["voices"].end(), "Female 1"),
            voices["voices"].end());
  EXPECT_EQ(request(client, {{"op", "speak"}, {"text", "x"}, {"voice", "Nobody"}})["error"],
            "unknown voice: Nobody");
  EXPECT_EQ(request(client, {{"op", "play_sound"}, {"name", "nope"}})["error"],
            "unknown sound: nope");
  EXPECT_EQ(request(client, {{"op", "speak"}, {"text", std::string(6000, 'a')}})["error"],
            "'text' is longer than 5000 characters");
  EXPECT_EQ(request(client, {{"op", "remove"}, {"item", 999999}})["error"], "no such item: 999999");

  // Mute is the window's own mute: the event comes, and lines are refused until unmute.
  ASSERT_EQ(request(client, {{"op", "mute"}})["ok"], true);
  EXPECT_NE(std::find(events.begin(), events.end(), Json{{"event", "muted"}, {"muted", true}}),
            events.end());
  const Json refused = request(client, {{"op", "speak"}, {"text", "Not now."}});
  EXPECT_EQ(refused["error"], "muted");
  ASSERT_EQ(request(client, {{"op", "unmute"}})["ok"], true);

  // lirra-cli reads the port and token from the same data folder and reaches this window.
  ProcessSpec cli;
  cli.program = APP_DIR / "lirra-cli";
  cli.args = {"remote", "speak", "Spoken", "from", "the", "command", "line."};
  cli.env = env();
  const auto spoken = run_process(cli, 60s);
  ASSERT_EQ(spoken.exit_code, 0) << spoken.err;
  ASSERT_TRUE(spoken.out.starts_with("queued item ")) << spoken.out;
  const auto cli_item = std::stoull(spoken.out.substr(12));
  EXPECT_EQ(await_event(client, "item_finished", cli_item)["end"], "played");
  cli.args = {"remote", "queue", "--json"};
  const auto listed = run_process(cli, 60s);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const auto snapshot = parse_json(listed.out);
  ASSERT_TRUE(snapshot && snapshot->contains("pending")) << listed.out;
  EXPECT_EQ((*snapshot)["history"][0]["id"], cli_item);

  lirra->kill();
}

}  // namespace
}  // namespace lirra
