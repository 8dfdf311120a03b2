// The resident server engine against our real voxcpm-server: warm lines, registration once per
// voice, the per-call fallback, background restarts, giving up, and closing mid-start.

#include "synthesis/vox_server_engine.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "audio/wav.h"
#include "base/error.h"
#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"
#include "library/voices.h"
#include "pitch.h"
#include "render.h"
#include "server_engine_support.h"
#include "synthesis/vox_cpp_engine.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::wait_until;

constexpr const char* RECOVERED = "Fast-mode server recovered.";
constexpr const char* GAVE_UP = "Fast mode kept failing; using standard rendering this session.";

class ServerEngine : public ::testing::Test {
 protected:
  // A clone made from a preset clip; with a transcript unless `transcript` is nullopt.
  fs::path clone(const std::string& name,
                 const std::optional<std::string>& transcript = "Hello, this is my voice.",
                 const std::string& source = "female1") {
    voices::add_voice(name, testing::preset_clip(source), 30.0, transcript);
    return *voices::ref_for(name);
  }

  std::unique_ptr<VoxServerEngine> loaded_engine() {
    auto engine = std::make_unique<VoxServerEngine>();
    engine->load(status.fn(), nullptr, "cpu");
    return engine;
  }

  // The same line through voxcpm_tts, run per call.
  static AudioClip per_call(const std::string& text, const std::optional<fs::path>& ref) {
    VoxCppEngine engine;
    engine.load(nullptr, nullptr, "cpu");
    return engine.synthesize(text, ref);
  }

  // Same voice and wording as the per-call program gives: the speaker keeps a trace of the
  // previous line in its filters and timing, so a warm server's samples are not bit-identical to
  // a fresh process's, but the pitch and length of the line are those of the same voice.
  static void expect_same_line(const AudioClip& got, const AudioClip& expected) {
    EXPECT_EQ(got.sample_rate, expected.sample_rate);
    ASSERT_GT(expected.duration_s(), 0.5);
    EXPECT_NEAR(got.duration_s(), expected.duration_s(), 0.1 * expected.duration_s());
    const auto got_f0 = voxcpm::median_pitch_hz(got.samples, got.sample_rate);
    const auto expected_f0 = voxcpm::median_pitch_hz(expected.samples, expected.sample_rate);
    ASSERT_TRUE(got_f0 && expected_f0);
    EXPECT_NEAR(*got_f0, *expected_f0, 0.05 * *expected_f0) << "another voice";
  }

  // Requests the server (every process of this test) logged, e.g. "POST /v1/voices 201".
  int served(const std::string& line) const {
    int n = 0;
    for (const auto& l : split_lines(read_file(server_log()).value_or(""))) n += l == line;
    return n;
  }
  fs::path server_log() const { return env.temp_dir() / "requests.log"; }

  static bool up(const VoxServerEngine& e) { return e.loaded() && e.ready() && !e.restarting(); }

  testing::ServerEngineEnv env;
  ScopedEnv log_{"VOXCPM_SERVER_TEST_LOG", server_log().string()};
  testing::StatusLog status;
};

TEST_F(ServerEngine, WarmLinesComeFromOneServerAndSoundLikeThePerCallProgram) {
  const fs::path ref = clone("Ada");
  auto engine = loaded_engine();
  EXPECT_TRUE(status.contains("Ready on CPU (resident server)."));
  ASSERT_TRUE(engine->loaded());
  const int pid = *engine->server_pid();

  const std::vector<std::string> lines{"The first line of the evening.", "And a second one."};
  for (const std::string& line : lines) {
    const AudioClip clip = engine->synthesize("  " + line + " ", ref);
    const AudioClip expected = per_call(line, ref);
    EXPECT_EQ(clip.sample_rate, 48000);
    SCOPED_TRACE(line);
    expect_same_line(clip, expected);
  }
  EXPECT_EQ(engine->server_pid(), pid) << "a warm line started a new server";
  EXPECT_EQ(served("POST /v1/voices 201"), 1);
  EXPECT_EQ(served("POST /v1/audio/speech 200"), 2);

  // The voice sits in the folder under its id, with the clip and what it says.
  const std::string clip_bytes = *read_file(ref);
  const std::string id = voice_id_for(clip_bytes);
  EXPECT_EQ(id, "v" + sha256_hex(clip_bytes).substr(0, 16));
  EXPECT_EQ(engine->voice_folder(), env.home().data_dir() / "server_voices" / "audiovae-f16");
  EXPECT_EQ(read_file(engine->voice_folder() / id / "ref.wav"), clip_bytes);
  EXPECT_EQ(read_file(engine->voice_folder() / id / "transcript.txt"), "Hello, this is my voice.");

  EXPECT_THROW(engine->synthesize(" \n ", ref), Error);
  engine->close();
  EXPECT_TRUE(testing::process_gone(pid));
  EXPECT_FALSE(engine->loaded());
}

// The streamer corrects what the recogniser heard: the next line registers the voice again with
// the corrected words (the server keeps a voice as it was posted and would go on speaking the
// wrong ones), under an id of its own; from then on it is registered.
TEST_F(ServerEngine, ACorrectedTranscriptRegistersTheVoiceAgain) {
  const fs::path ref = clone("Fay", "you see that at all i'm always");
  auto engine = loaded_engine();
  engine->synthesize("The first line.", ref);
  const std::string clip = *read_file(ref);
  EXPECT_EQ(read_file(engine->voice_folder() / voice_id_for(clip) / "transcript.txt"),
            "you see that at all i'm always");

  const std::string corrected = "hello this is a test of the voice";
  ASSERT_TRUE(voices::set_transcript("Fay", corrected));
  const std::string id = voice_id_for(clip, corrected);
  EXPECT_NE(id, voice_id_for(clip));
  EXPECT_EQ(id.size(), 17u);
  engine->synthesize("The second line.", ref);
  EXPECT_EQ(read_file(engine->voice_folder() / id / "transcript.txt"), corrected);
  engine->synthesize("The third line.", ref);
  EXPECT_EQ(served("POST /v1/voices 201"), 2);
  EXPECT_EQ(served("POST /v1/audio/speech 200"), 3);
}

TEST_F(ServerEngine, RandomVoiceAndUntranscribedCloneRenderPerCallWhileTheServerStaysUp) {
  const fs::path untranscribed = clone("Bea", std::nullopt);
  auto engine = loaded_engine();
  const int pid = *engine->server_pid();

  const AudioClip random = engine->synthesize("Anyone at all.", std::nullopt);
  EXPECT_GT(random.duration_s(), 0.3);
  const AudioClip clip = engine->synthesize("Not transcribed yet.", untranscribed);
  expect_same_line(clip, per_call("Not transcribed yet.", untranscribed));

  EXPECT_EQ(served("POST /v1/audio/speech 200"), 0);
  EXPECT_EQ(served("POST /v1/voices 201"), 0);
  EXPECT_EQ(engine->server_pid(), pid);
  EXPECT_TRUE(engine->loaded());
  EXPECT_FALSE(engine->restarting());
}

TEST_F(ServerEngine, AnUntranscribedCloneIsTranscribedInTheBackgroundAndThenServed) {
  const ScopedEnv whisper("LIRRA_WHISPER_BIN", testing::whisper_cli_path().string());
  const ScopedEnv model("LIRRA_WHISPER_MODEL", testing::local_whisper_model().string());
  const voxcpm::VoiceSpec clear{.language = "en-us", .variant = "klatt3", .rate = 160};
  const fs::path clip =
      save_wav(env.temp_dir() / "spoken.wav",
               voxcpm::render_line("hello world, this is a test", clear), voxcpm::OUTPUT_RATE);
  voices::add_voice("Hal", clip);
  const fs::path ref = *voices::ref_for("Hal");

  auto engine = loaded_engine();
  ASSERT_TRUE(wait_until([&] { return status.contains("1 cloned voice(s) ready for fast mode."); }))
      << ::testing::PrintToString(status.lines());
  const std::string heard = *voices::voice_transcript(ref);
  EXPECT_NE(heard.find("hello"), std::string::npos) << heard;
  EXPECT_NE(heard.find("test"), std::string::npos) << heard;

  engine->synthesize("Now from the server.", ref);
  EXPECT_EQ(served("POST /v1/voices 201"), 1);
  EXPECT_EQ(served("POST /v1/audio/speech 200"), 1);
}

TEST_F(ServerEngine, KilledServerHealsInTheBackgroundAndItsVoicesAreNotPostedAgain) {
  const fs::path ref = clone("Cid");
  auto engine = loaded_engine();
  engine->synthesize("Before the crash.", ref);
  const int first = *engine->server_pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return !engine->loaded(); }));

  // The next line still gets its audio, per call, and starts a restart.
  const AudioClip during = engine->synthesize("While it is down.", ref);
  expect_same_line(during, per_call("While it is down.", ref));
  ASSERT_TRUE(wait_until([&] { return up(*engine); }));
  EXPECT_NE(engine->server_pid(), first);

  // The restart thread has ended; the server it asked for lives on. It has served nothing yet,
  // so nothing says it recovered.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(engine->loaded());
  EXPECT_FALSE(status.contains(RECOVERED));

  const AudioClip after = engine->synthesize("After the crash.", ref);
  expect_same_line(after, per_call("After the crash.", ref));
  const auto lines = status.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), RECOVERED), 1);
  EXPECT_EQ(served("POST /v1/voices 201"), 1) << "the voice was posted again";
  EXPECT_EQ(served("POST /v1/audio/speech 200"), 2);
}

TEST_F(ServerEngine, ThreeFailedRequestsInARowGiveTheServerUp) {
  const fs::path ref = clone("Dee");
  const ScopedEnv failing("VOXCPM_SERVER_TEST_FAIL", "1");
  auto engine = loaded_engine();
  const std::string line = "Every line still speaks.";
  const AudioClip expected = per_call(line, ref);
  std::vector<int> pids;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // Each failure restarts the server; the next request goes to the restarted one.
    ASSERT_TRUE(wait_until([&] { return up(*engine); }));
    pids.push_back(*engine->server_pid());
    expect_same_line(engine->synthesize(line, ref), expected);
  }
  EXPECT_TRUE(engine->disabled());
  EXPECT_TRUE(status.contains(GAVE_UP));
  EXPECT_FALSE(engine->loaded());
  for (const int pid : pids) EXPECT_TRUE(wait_until([&] { return testing::process_gone(pid); }));

  // From now on every line renders per call and nothing starts a server.
  expect_same_line(engine->synthesize(line, ref), expected);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(engine->restarting());
  EXPECT_FALSE(engine->server_pid().has_value());
  const auto lines = status.lines();
  // Each restarted server answered, but failed its request: none of them recovered.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), RECOVERED), 0);
  EXPECT_EQ(served("POST /v1/voices 500"), 3);
}

TEST_F(ServerEngine, BadRepliesStillGiveEveryLineItsAudioAndLeaveNothingBehind) {
  const fs::path ref = clone("Eve", "She said \"hi\",\nthen left.\r\nThe end.");
  const std::string line = "A line that must be heard.";
  const AudioClip expected = per_call(line, ref);
  for (const char* reply : {"garbage", "8bit"}) {
    SCOPED_TRACE(reply);
    const ScopedEnv bad("VOXCPM_SERVER_TEST_REPLY", reply);
    auto engine = loaded_engine();
    expect_same_line(engine->synthesize(line, ref), expected);
    EXPECT_FALSE(engine->disabled());
    ASSERT_TRUE(wait_until([&] { return up(*engine); }));  // restarted after the bad reply
    const int pid = *engine->server_pid();
    engine->close();
    EXPECT_TRUE(testing::process_gone(pid));
  }
  // The transcript with quotes and line breaks was stored as it is; no temporary file or
  // half-written entry is left.
  const fs::path folder = env.home().data_dir() / "server_voices" / "audiovae-f16";
  EXPECT_EQ(read_file(folder / voice_id_for(*read_file(ref)) / "transcript.txt"),
            "She said \"hi\",\nthen left.\r\nThe end.");
  EXPECT_TRUE(testing::files_with_prefix(env.temp_dir(), "lirra_").empty());
  EXPECT_TRUE(testing::files_with_prefix(folder, ".").empty());
}

TEST_F(ServerEngine, AVoiceTheServerAlreadyHasCountsAsRegistered) {
  const fs::path ref = clone("Fay");
  auto first = loaded_engine();
  first->synthesize("Registered here.", ref);
  first->close();

  // A new server loads the voice at start; with the entry gone from the folder the engine posts
  // it again, and the 409 (with its body) counts as success.
  auto second = loaded_engine();
  fs::remove_all(second->voice_folder() / voice_id_for(*read_file(ref)));
  const AudioClip clip = second->synthesize("Registered there.", ref);
  expect_same_line(clip, per_call("Registered there.", ref));
  EXPECT_EQ(served("POST /v1/voices 409"), 1);
  EXPECT_EQ(served("POST /v1/audio/speech 200"), 2);
  EXPECT_FALSE(second->restarting());
}

TEST_F(ServerEngine, AnUnreadableVoiceEntryIsSetAsideAndRegisteredAfresh) {
  const fs::path ref = clone("Gus");
  const fs::path folder = env.home().data_dir() / "server_voices" / "audiovae-f16";
  const fs::path entry = folder / voice_id_for(*read_file(ref));
  fs::create_directories(entry);
  write_file_atomic(entry / "ref.wav", "RIFF, but not really");
  write_file_atomic(entry / "transcript.txt", "whatever");

  auto engine = loaded_engine();
  const AudioClip clip = engine->synthesize("Fresh start.", ref);
  expect_same_line(clip, per_call("Fresh start.", ref));
  EXPECT_EQ(served("POST /v1/voices 201"), 1);
  EXPECT_EQ(read_file(entry / "ref.wav"), read_file(ref));
}

TEST_F(ServerEngine, LoadFailuresNameTheirCauseAndLeaveNoServer) {
  {
    const ScopedEnv missing("LIRRA_VOXCPM_SERVER_BIN", (env.temp_dir() / "nope").string());
    const ScopedEnv no_path("PATH", "/nonexistent");
    VoxServerEngine engine;
    try {
      engine.load(nullptr, nullptr, "cpu");
      ADD_FAILURE() << "load succeeded without the program";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "voxcpm-server binary not found (bin/voxcpm-server.exe).");
    }
  }
  {
    // A server that cannot start (here: a model file it refuses) exits during the wait.
    const fs::path bad_model = env.temp_dir() / "bad-audiovae-f16.gguf";
    write_file_atomic(bad_model, "not a model");
    const ScopedEnv model("LIRRA_GGUF_PATH", bad_model.string());
    VoxServerEngine engine;
    try {
      engine.load(nullptr, nullptr, "cpu");
      ADD_FAILURE() << "load succeeded with a broken model";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "voxcpm-server exited during startup");
    }
    EXPECT_FALSE(engine.server_pid().has_value());
  }
  {
    const ScopedEnv slow("VOXCPM_SERVER_TEST_READY_DELAY_MS", "1500");
    VoxServerEngine engine;
    VoxServerEngine impatient(engine_timeouts(), ServerTimings{.ready_timeout = 500ms});
    try {
      impatient.load(nullptr, nullptr, "cpu");
      ADD_FAILURE() << "load succeeded past its deadline";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "voxcpm-server did not become ready in time");
    }
    EXPECT_FALSE(impatient.server_pid().has_value());
    engine.load(nullptr, nullptr, "cpu");  // the default wait outlasts a slow start
    EXPECT_TRUE(engine.loaded());
  }
}

TEST_F(ServerEngine, CloseDuringTheReadinessWaitLeavesNoServer) {
  const ScopedEnv never("VOXCPM_SERVER_TEST_NEVER_READY", "1");
  VoxServerEngine engine;
  auto loading = std::async(std::launch::async, [&] { engine.load(nullptr, nullptr, "cpu"); });
  ASSERT_TRUE(wait_until([&] { return engine.server_pid().has_value(); }));
  const int pid = *engine.server_pid();
  engine.close();
  try {
    loading.get();
    ADD_FAILURE() << "load succeeded after close";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "voxcpm-server closed during startup");
  }
  EXPECT_TRUE(testing::process_gone(pid));
  EXPECT_FALSE(engine.server_pid().has_value());
}

}  // namespace
}  // namespace lirra
