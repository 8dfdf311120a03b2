// lirra-cli devices and say --play against a PulseAudio server of the test's own, and two
// programs playing different clips at once through the external player.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app_run_support.h"
#include "audio/wav.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "support/pulse_server.h"
#include "test_env.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::MonitorRecorder;
using testing::PulseServer;

class CliAudioTest : public ::testing::Test {
 protected:
  CliAudioTest() {
    env_.set("LIRRA_GGUF_PATH", testing::local_model().string());
    env_.set("TMPDIR", tmp().string());
    fs::create_directories(tmp());
  }

  void use_server() {
    ASSERT_TRUE(server_.ok()) << server_.failure();
    for (const auto& entry : server_.env()) {
      env_.set(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    }
  }

  ProcessResult cli(const std::vector<std::string>& args) const {
    return testing::run_program(testing::app_dir() / "lirra-cli", args, env_, dir_.path());
  }

  fs::path tmp() const { return dir_.path() / "tmp"; }

  TempDir dir_{"lirra_cli_audio_"};
  testing::CleanEnv env_{dir_.path() / "data"};
  PulseServer server_;
};

TEST_F(CliAudioTest, DevicesListsEveryOutputWithTheDefaultMarked) {
  use_server();
  const auto text = cli({"devices"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.out, "lirra_a\tSink A\tdefault\nlirra_b\tSink B\n");

  const auto json = cli({"devices", "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto list = parse_json(json.out);
  ASSERT_TRUE(list && list->is_array()) << json.out;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (Json{{"id", "lirra_a"}, {"description", "Sink A"}, {"default", true}}));
  EXPECT_EQ((*list)[1], (Json{{"id", "lirra_b"}, {"description", "Sink B"}, {"default", false}}));
}

TEST_F(CliAudioTest, WithoutASoundServerDevicesSaysSoInOneLine) {
  env_.set("PULSE_SERVER", "unix:" + (dir_.path() / "no-server").string());
  const auto r = cli({"devices"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("error: no sound server to list devices from: "));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
}

// The line goes into the sink named, and nowhere else; no file is written on the way.
TEST_F(CliAudioTest, SayPlayDevicePlaysIntoThatSink) {
  use_server();
  MonitorRecorder a(server_, PulseServer::SINK_A), b(server_, PulseServer::SINK_B);
  ASSERT_TRUE(a.wait_started() && b.wait_started());
  const auto r = cli({"say", "The quick brown fox jumps over the lazy dog.", "--play", "--device",
                      PulseServer::SINK_B, "--out", "said.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(a.wait_for_more(0.3) && b.wait_for_more(0.3));
  const AudioClip said = decode_wav_pcm16(read_file(dir_.path() / "said.wav").value_or(""));
  ASSERT_GT(said.duration_s(), 1.0);
  const auto heard = testing::energy_envelope(b.samples(), testing::MONITOR_RATE);
  EXPECT_GT(testing::best_match(heard, testing::energy_envelope(said.samples, said.sample_rate))
                .correlation,
            0.8)
      << "sink B did not receive the line";
  EXPECT_LT(testing::peak_energy(testing::energy_envelope(a.samples(), testing::MONITOR_RATE)),
            0.01)
      << "sink A heard the line";
  EXPECT_TRUE(fs::is_empty(tmp())) << "a clip file was written for the device output";
}

TEST_F(CliAudioTest, AnUnknownDeviceIsRefusedInOneLine) {
  use_server();
  const auto r = cli({"say", "Hi", "--play", "--device", "lirra_nowhere"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err,
              HasSubstr("error: no output device lirra_nowhere (lirra-cli devices lists them)"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Without a sound server the clip goes to the external player found on the search path, and
// lirra.log says why.
TEST_F(CliAudioTest, WithoutASoundServerTheExternalPlayerPlaysAndTheLogSaysWhy) {
  env_.set("PULSE_SERVER", "unix:" + (dir_.path() / "no-server").string());
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  testing::write_script(bin / "pw-play",
                        "#!/bin/sh\ncp \"$1\" '" + (dir_.path() / "heard.wav").string() + "'\n");
  env_.set("PATH", bin.string() + ":/usr/bin:/bin");
  const auto r = cli({"say", "Nobody is listening.", "--play", "--out", "said.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir_.path() / "heard.wav"), read_file(dir_.path() / "said.wav"));
  const auto log = read_file(dir_.path() / "data" / "LirraTTS-Data" / "lirra.log").value_or("");
  EXPECT_THAT(log, HasSubstr("audio: no output device could be opened ("));
  EXPECT_THAT(log, HasSubstr((bin / "pw-play").string()));
  EXPECT_TRUE(fs::is_empty(tmp())) << "the clip file outlived its player";
}

// Two programs play different clips at the same moment from one temp folder. Each player copies
// its file only once both have started, so a shared file would hand both the same clip.
TEST_F(CliAudioTest, TwoProgramsPlayingAtOnceEachKeepTheirOwnClip) {
  const fs::path rendezvous = dir_.path() / "rendezvous";
  fs::create_directories(rendezvous);
  testing::write_script(dir_.path() / "player",
                        "#!/bin/sh\nd='" + rendezvous.string() +
                            "'\ntouch \"$d/started-$$\"\n"
                            "while [ ! -e \"$d/go\" ]; do sleep 0.05; done\n"
                            "cp \"$1\" \"$d/.copy-$$\" && mv \"$d/.copy-$$\" \"$d/copy-$$.wav\"\n");
  env_.set("LIRRA_PLAYER", (dir_.path() / "player").string());
  const std::vector<std::string> lines{"The first window reads a long line about the weather.",
                                       "The second window reads another line about the news."};
  // Rendered once first, so both plays below come from the cache at the same moment.
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto r = cli({"say", lines[i], "--voice-ref", testing::preset_clip("female1").string(),
                        "--out", "rendered" + std::to_string(i) + ".wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  std::vector<std::thread> runs;
  std::vector<ProcessResult> results(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    runs.emplace_back([&, i] {
      results[i] = cli({"say", lines[i], "--voice-ref", testing::preset_clip("female1").string(),
                        "--play", "--out", "played" + std::to_string(i) + ".wav"});
    });
  }
  const auto count = [&](const std::string& prefix) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(rendezvous)) {
      n += e.path().filename().string().starts_with(prefix);
    }
    return n;
  };
  const bool both_started = testing::wait_until([&] { return count("started-") == 2; }, 120s);
  write_file_atomic(rendezvous / "go", "");
  for (auto& run : runs) run.join();
  ASSERT_TRUE(both_started) << "the two players never ran at the same time";
  for (const auto& r : results) ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(rendezvous)) {
    if (e.path().filename().string().starts_with("copy-")) copies.push_back(*read_file(e.path()));
  }
  // Each program wrote the clip it played to its --out file too.
  std::vector<std::string> expected{*read_file(dir_.path() / "played0.wav"),
                                    *read_file(dir_.path() / "played1.wav")};
  ASSERT_NE(expected[0], expected[1]);
  std::sort(copies.begin(), copies.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(copies == expected) << "a program played the other's clip";
}

}  // namespace
}  // namespace lirra
