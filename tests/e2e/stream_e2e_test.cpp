// A live stream read aloud, end to end: the real lirra-backend in development mode, the real
// lirra window under a private X server, connected through a stored development session. Chat
// lines and redemptions injected at the backend are spoken (a stand-in player keeps each clip),
// shown on the caption overlay and settled at the backend; chat is cleaned and each viewer may
// speak in a voice of their own.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/wav.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "built_app.h"
#include "copying_player.h"
#include "net/http_client.h"
#include "net/url.h"
#include "overlay/port_holder.h"
#include "overlay/raw_client.h"
#include "stream_app_env.h"
#include "support/backend_process.h"
#include "support/quiet_relay.h"
#include "test_env.h"
#include "x11_session.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path APP_DIR = testing::app_dir();
constexpr const char* WINDOW_TITLE = testing::MAIN_WINDOW_TITLE;
constexpr const char* CHANNEL = "e2e_streamer";

using testing::wait_until;

class StreamE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(APP_DIR / "lirra")) << "build the lirra target first";
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  }

  std::vector<std::string> env() const {
    return testing::stream_app_env(x, data.path(), player_script(), backend.base_url(),
                                   session_file);
  }

  virtual fs::path player_script() const { return player.script(); }

  // The port the overlay answers on (the first free one from `base`) and its caption stream.
  std::unique_ptr<testing::EventStream> open_captions(int base) const {
    const std::optional<int> port = testing::find_overlay_port(base);
    if (!port) return nullptr;
    auto captions = std::make_unique<testing::EventStream>(*port);
    if (!captions->head()) return nullptr;
    return captions;
  }

  // lirra with the overlay on at a free port (and `settings` besides) for the stored development
  // session: the process, its window and the overlay's caption stream.
  struct Running {
    std::unique_ptr<ChildProcess> lirra;
    std::string window;
    std::unique_ptr<testing::EventStream> captions;
  };
  void start_with_captions(Json settings, Running& running) {
    int overlay_base = 0;
    {
      const testing::PortHolder probe(11);
      overlay_base = probe.first();
    }
    settings["overlay_enabled"] = true;
    settings["overlay_port"] = overlay_base;
    write_settings(settings);
    store_dev_session();
    running.lirra = start_lirra();
    const auto window = x.find_window(WINDOW_TITLE, 30s);
    ASSERT_TRUE(window) << "no main window appeared";
    running.window = *window;
    running.captions = open_captions(overlay_base);
    ASSERT_TRUE(running.captions) << "no overlay server answered";
  }

  // The text of the next caption the overlay shows; nullopt when none comes in time.
  static std::optional<std::string> next_caption(testing::EventStream& captions,
                                                 std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const auto message = captions.next(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (!message) return std::nullopt;
      if (!message->starts_with("data: ")) continue;
      const Json frame = Json::parse(message->substr(6), nullptr, false);
      if (frame.is_object() && frame.value("type", "") == "speak") return frame.value("text", "");
    }
    return std::nullopt;
  }

  // The streamer's stored development session, made the way a developer makes it; the backend is
  // reached at `via` when given.
  void store_dev_session(const std::string& via = {}) {
    ProcessSpec cli;
    cli.program = APP_DIR / "lirra-cli";
    cli.args = {"stream", "dev-session", CHANNEL, "--backend",
                via.empty() ? backend.base_url() : via};
    cli.env = env();
    const auto made = run_process(cli, 60s);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    ASSERT_TRUE(fs::exists(session_file));
  }

  void write_settings(const Json& settings) {
    fs::create_directories(data_dir);
    write_file_atomic(data_dir / "settings.json", settings.dump());
  }

  std::unique_ptr<ChildProcess> start_lirra(const std::vector<std::string>& extra_env = {}) {
    ProcessSpec spec;
    spec.program = APP_DIR / "lirra";
    spec.env = env();
    spec.env->insert(spec.env->end(), extra_env.begin(), extra_env.end());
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

  // Runs lirra-cli with the test's environment; its standard output.
  std::string cli(const std::vector<std::string>& args) {
    ProcessSpec spec;
    spec.program = APP_DIR / "lirra-cli";
    spec.args = args;
    spec.env = env();
    const auto done = run_process(spec, 60s);
    EXPECT_EQ(done.exit_code, 0) << done.err;
    return done.out;
  }

  // The line rendered outside the window, through the same engine, voice and loudness step.
  AudioClip render(const std::string& line, const std::string& preset) {
    const fs::path out = data.path() / ("expected_" + std::to_string(renders_++) + ".wav");
    ProcessSpec say;
    say.program = APP_DIR / "lirra-cli";
    say.args = {"say",   line,        "--voice-ref", testing::preset_clip(preset).string(),
                "--out", out.string()};
    say.env = x.env_with({"XDG_DATA_HOME=" + (data.path() / "cli").string(),
                          "LIRRA_GGUF_PATH=" + testing::local_model().string(),
                          "HF_ENDPOINT=http://127.0.0.1:9"});
    const auto said = run_process(say, 60s);
    EXPECT_EQ(said.exit_code, 0) << said.err;
    return decode_wav_pcm16(read_file(out).value_or(""));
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
  int renders_ = 0;
};

// How far a played clip is from a render: 0 when it is the render at some playback gain, 1 when
// the lengths differ by more than 1% (another text gives another length and waveform).
double mismatch(const AudioClip& heard, const AudioClip& expected) {
  const size_t n = std::min(heard.samples.size(), expected.samples.size());
  const size_t longest = std::max(heard.samples.size(), expected.samples.size());
  if (heard.sample_rate != expected.sample_rate || n == 0 || (longest - n) * 100 > longest) {
    return 1.0;
  }
  double cross = 0, energy = 0;
  for (size_t i = 0; i < n; ++i) {
    cross += double(heard.samples[i]) * expected.samples[i];
    energy += double(expected.samples[i]) * expected.samples[i];
  }
  const double gain = cross / energy;
  double residual = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = heard.samples[i] - gain * expected.samples[i];
    residual += d * d;
  }
  return std::sqrt(residual / energy) / std::max(std::abs(gain), 1e-9);
}

TEST_F(StreamE2E, ChatAndRedemptionsAreSpokenCaptionedAndSettled) {
  Running running;
  ASSERT_NO_FATAL_FAILURE(start_with_captions(
      {{"audio_output", "both"}, {"twitch_chat_cmd_only", true}, {"twitch_chat_cooldown_s", 600}},
      running));
  auto& lirra = running.lirra;
  const auto& captions = running.captions;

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
    const auto text = next_caption(*captions, 30s);
    ASSERT_TRUE(text) << "captions so far: " << texts.size();
    texts.push_back(*text);
  }
  EXPECT_NE(texts[0].find("hello"), std::string::npos) << texts[0];
  EXPECT_EQ(texts[0].find("!tts"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("thanks for the stream"), std::string::npos) << texts[1];
  EXPECT_EQ(player.clip_count(), 2u);
  EXPECT_EQ(chat_log().size(), 1u) << chat_log().dump();

  close_and_expect_exit(*lirra, running.window);
}

// The queue as the streamer and the moderators steer it, with a player that holds each clip
// until it is stopped (so that a stop can be timed).
class QueueE2E : public StreamE2E {
 protected:
  // The collapsed queue panel's "Pause queue" / "Resume queue" button at the default size.
  static constexpr int PAUSE_X = 545;
  static constexpr int PAUSE_Y = 712;

  fs::path player_script() const override { return held.script(); }

  // A chat line from a viewer; false when no live connection took it.
  bool chat(const std::string& user, const std::string& message, const std::string& id = "") {
    Json event{{"kind", "chat"}, {"user", user}, {"message", message}};
    if (!id.empty()) event["message_id"] = id;
    return inject(event) == 1;
  }

  // Captions until one contains `last`; each one's first word (the viewer) and marker.
  std::vector<std::string> captions_until(testing::EventStream& captions, const std::string& last) {
    std::vector<std::string> seen;
    while (seen.empty() || seen.back().find(last) == std::string::npos) {
      const auto text = next_caption(captions, 120s);
      if (!text) break;
      seen.push_back(*text);
    }
    return seen;
  }

  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0; }

  testing::CopyingPlayer held{testing::CopyingPlayer::Mode::hold};
};

// Tokens that tell the lines apart in the captions.
std::vector<std::string> markers(const std::vector<std::string>& captions) {
  std::vector<std::string> out;
  for (const auto& text : captions) {
    const auto at = text.find("mark");
    out.push_back(at == std::string::npos ? "?" + text : text.substr(at, 6));
  }
  return out;
}

TEST_F(QueueE2E, ABanSilencesTheViewerADeleteDropsALineAndPauseHoldsTheQueue) {
  Running running;
  ASSERT_NO_FATAL_FAILURE(start_with_captions(Json::object(), running));
  const auto& captions = running.captions;
  const std::string& window = running.window;

  // ---- A ban while the banned viewer's line plays ----
  const std::string long_line =
      "mark01 this is a long line from the troll that goes on and on about nothing at all, "
      "so that it is still being read when the moderator bans them from the channel";
  ASSERT_TRUE(wait_until([&] { return chat("troll_a", long_line); }, 60s))
      << "lirra never connected to the backend";
  ASSERT_EQ(markers(captions_until(*captions, "mark01")), std::vector<std::string>{"mark01"});
  ASSERT_TRUE(wait_until([&] { return !held.pids().empty(); }, 30s));
  const pid_t playing = held.pids().front();
  for (const auto& [user, text] : std::vector<std::pair<std::string, std::string>>{
           {"fan_b", "mark02 first line from the fan"},
           {"troll_a", "mark03 second troll line"},
           {"fan_b", "mark04 second line from the fan"},
           {"troll_a", "mark05 third troll line"}}) {
    ASSERT_TRUE(chat(user, text));
  }
  ASSERT_FALSE(gone(playing)) << "the troll's line ended before the ban";
  const auto banned_at = std::chrono::steady_clock::now();
  ASSERT_EQ(inject({{"kind", "moderation"}, {"action", "ban"}, {"user_login", "troll_a"}}), 1);
  ASSERT_TRUE(wait_until([&] { return gone(playing); }, 10s)) << "the troll's line still plays";
  const double stop_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - banned_at)
          .count();
  RecordProperty("ban_to_stop_ms", std::to_string(stop_ms));
  // The target is 100 ms; the bound is loose for busy and sanitizer runs (wait_until polls
  // every 20 ms).
  EXPECT_LT(stop_ms, 1000.0);
  ASSERT_TRUE(chat("troll_a", "mark06 troll again after the ban"));
  ASSERT_TRUE(chat("fan_b", "mark07 the fan goes on"));
  EXPECT_EQ(markers(captions_until(*captions, "mark07")),
            (std::vector<std::string>{"mark02", "mark04", "mark07"}));

  // ---- A moderator deletes a pending line ----
  ASSERT_TRUE(chat("fan_b",
                   "mark08 a longer line from the fan that is being read while a moderator "
                   "deletes the line that waits after it"));
  ASSERT_TRUE(chat("fan_b", "mark09 the deleted line", "msg-09"));
  ASSERT_TRUE(chat("fan_b", "mark10 after the deleted line"));
  ASSERT_EQ(inject({{"kind", "moderation"}, {"action", "delete"}, {"message_id", "msg-09"}}), 1);
  EXPECT_EQ(markers(captions_until(*captions, "mark10")),
            (std::vector<std::string>{"mark08", "mark10"}));

  // ---- Pause, three lines, resume: all three, in order ----
  // One player per line read so far: mark01, 02, 04, 07, 08, 10.
  ASSERT_TRUE(wait_until([&] { return held.pids().size() == 6; }, 30s)) << held.pids().size();
  x.click(window, PAUSE_X, PAUSE_Y);
  ASSERT_TRUE(chat("fan_b", "mark11 first while paused"));
  ASSERT_TRUE(chat("fan_b", "mark12 second while paused"));
  ASSERT_TRUE(chat("fan_b", "mark13 third while paused"));
  // Nothing plays while paused: no caption within a few seconds (a line renders in well under
  // one here).
  EXPECT_FALSE(next_caption(*captions, 3s)) << "a line played while the queue was paused";
  EXPECT_EQ(held.pids().size(), 6u);
  x.click(window, PAUSE_X, PAUSE_Y);
  EXPECT_EQ(markers(captions_until(*captions, "mark13")),
            (std::vector<std::string>{"mark11", "mark12", "mark13"}));
  EXPECT_TRUE(wait_until([&] { return held.pids().size() == 9; }, 30s)) << held.pids().size();

  close_and_expect_exit(*running.lirra, window);
}

// Chat as the backend relays it from Twitch: a line with emote fragments is spoken without the
// emotes, a bot's line never, and two viewers with voices of their own (set with lirra-cli)
// speak in them. Each clip is compared with a render of the line expected.
TEST_F(StreamE2E, ChatIsCleanedAndViewersSpeakInTheirOwnVoices) {
  // The stand-in's Female 1 voice (espeak-ng's en+f2) does not always render a line the same
  // way twice, so the Speak tab's voice here is Male 2.
  write_settings({{"voice", "Male 2"}});
  store_dev_session();
  cli({"viewers", "voice", "alice", "Male", "1"});
  cli({"viewers", "voice", "Bob_2", "Female 2"});
  cli({"viewers", "nick", "bob_2", "Bobby"});
  EXPECT_EQ(cli({"viewers", "list"}), "alice\tMale 1\t-\nbob_2\tFemale 2\tBobby\n");
  auto lirra = start_lirra();
  const auto window = x.find_window(WINDOW_TITLE, 30s);
  ASSERT_TRUE(window) << "no main window appeared";

  // The bot's lines go first: had one been spoken, it would be the first clip.
  const Json bot{{"kind", "chat"},
                 {"user", "Nightbot"},
                 {"user_login", "nightbot"},
                 {"message", "Follow the channel for more!"}};
  ASSERT_TRUE(wait_until([&] { return inject(bot) > 0; }, 60s))
      << "lirra never connected to the backend";
  ASSERT_EQ(inject({{"kind", "chat"},
                    {"user", "Viewer"},
                    {"user_login", "viewer"},
                    {"message_id", "m-1"},
                    {"message", "nice Kappa play PogChamp"},
                    {"fragments",
                     {{{"type", "text"}, {"text", "nice "}},
                      {{"type", "emote"}, {"text", "Kappa"}},
                      {{"type", "text"}, {"text", " play "}},
                      {{"type", "emote"}, {"text", "PogChamp"}}}}}),
            1);
  ASSERT_EQ(inject({{"kind", "chat"},
                    {"user", "Alice"},
                    {"user_login", "alice"},
                    {"message", "hello from alice"}}),
            1);
  ASSERT_EQ(inject({{"kind", "chat"},
                    {"user", "Bob_2"},
                    {"user_login", "bob_2"},
                    {"message", "hello from bob"}}),
            1);
  ASSERT_EQ(inject(bot), 1);

  // The engine may still be loading: the lines wait for it.
  ASSERT_TRUE(wait_until([&] { return player.clip_count() >= 3; }, 180s))
      << "clips so far: " << player.clip_count();
  const struct {
    const char* line;
    const char* preset;
  } expected[] = {
      {"Viewer says: nice play", "male2"},  // the Speak tab's voice
      {"Alice says: hello from alice", "male1"},
      {"Bobby says: hello from bob", "female2"},
  };
  const auto clips = player.clips();
  ASSERT_GE(clips.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const AudioClip heard = decode_wav_pcm16(read_file(clips[i]).value_or(""));
    EXPECT_LT(mismatch(heard, render(expected[i].line, expected[i].preset)), 0.01)
        << "clip " << i << " is not \"" << expected[i].line << "\"";
  }
  // Not the line as typed, and not in another viewer's voice.
  const AudioClip first = decode_wav_pcm16(read_file(clips[0]).value_or(""));
  EXPECT_GT(mismatch(first, render("Viewer says: nice Kappa play PogChamp", "male2")), 0.3);
  const AudioClip second = decode_wav_pcm16(read_file(clips[1]).value_or(""));
  EXPECT_GT(mismatch(second, render("Alice says: hello from alice", "male2")), 0.3);

  close_and_expect_exit(*lirra, *window);
  EXPECT_EQ(player.clip_count(), 3u) << "a bot's line was spoken";
}

// The network path to the backend goes silent without closing (Wi-Fi drop, router sleep): the
// window notices the silence, connects again by itself and reads the next event aloud.
TEST_F(StreamE2E, AfterTheConnectionGoesSilentTheWindowReconnectsAndReadsTheNextEvent) {
  testing::QuietRelay relay(net::parse_url(backend.base_url())->port);
  store_dev_session(relay.base_url());
  auto lirra = start_lirra({"LIRRA_STREAM_SILENCE_S=2"});
  const auto window = x.find_window(WINDOW_TITLE, 30s);
  ASSERT_TRUE(window) << "no main window appeared";

  ASSERT_TRUE(wait_until(
      [&] {
        return inject({{"kind", "follow"}, {"user", "fan_one"}}) > 0;
      },
      60s))
      << "lirra never connected to the backend";
  // The engine may still be loading: the line waits for it.
  ASSERT_TRUE(wait_until([&] { return player.clip_count() >= 1; }, 180s));

  relay.go_quiet();
  // Nothing reaches the window on the dead path; once it has reconnected, a follow gets through.
  auto next_try = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until(
      [&] {
        if (std::chrono::steady_clock::now() >= next_try) {
          inject({{"kind", "follow"}, {"user", "fan_two"}});
          next_try += 1s;
        }
        return player.clip_count() >= 2;
      },
      90s))
      << "no event was read after the connection went silent";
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
