// The in-process output against a real PulseAudio server of the test's own with two null sinks:
// what each sink's monitor records is compared with the clip by its energy envelope.

#include "audio/sound_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "audio/wav.h"
#include "base/files.h"
#include "support/pulse_server.h"
#include "test_env.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MonitorRecorder;
using testing::PulseServer;
using testing::ScopedEnv;

constexpr int RATE = 48000;
constexpr double SILENCE = 0.01;  // RMS of a frame that counts as silent
constexpr double SAME_SHAPE = 0.9;

// What the output said on the status line and in the log.
class Notes {
 public:
  SoundOutputHooks hooks() {
    SoundOutputHooks hooks;
    hooks.status = [this](const std::string& text) { add(statuses_, text); };
    hooks.log = [this](const std::string& text) { add(logs_, text); };
    hooks.devices_changed = [this] {
      const std::lock_guard lock(mutex_);
      ++changes_;
    };
    hooks.first_sample = [this] {
      const std::lock_guard lock(mutex_);
      first_samples_.push_back(std::chrono::steady_clock::now());
    };
    return hooks;
  }
  std::vector<std::string> statuses() const { return copy(statuses_); }
  std::vector<std::string> logs() const { return copy(logs_); }
  int changes() const {
    const std::lock_guard lock(mutex_);
    return changes_;
  }
  std::vector<std::chrono::steady_clock::time_point> first_samples() const {
    const std::lock_guard lock(mutex_);
    return first_samples_;
  }

 private:
  void add(std::vector<std::string>& to, const std::string& text) {
    const std::lock_guard lock(mutex_);
    to.push_back(text);
  }
  std::vector<std::string> copy(const std::vector<std::string>& from) const {
    const std::lock_guard lock(mutex_);
    return from;
  }
  mutable std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::vector<std::string> logs_;
  int changes_ = 0;
  std::vector<std::chrono::steady_clock::time_point> first_samples_;
};

class DeviceOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.failure();
    pulse_.emplace("PULSE_SERVER", server.address());
    output = SoundOutput::create(notes.hooks());
    std::string error;
    ASSERT_TRUE(output->connect(error)) << error;
  }
  void TearDown() override {
    if (output) output->stop();
  }

  // Plays the clip and waits until its whole length (and a margin) has been recorded.
  void play_and_record(const std::vector<float>& clip, OutputRole role,
                       std::vector<MonitorRecorder*> recorders) {
    for (auto* r : recorders) ASSERT_TRUE(r->wait_started()) << "a monitor never started";
    ASSERT_TRUE(output->play(clip, RATE, 1.0, role));
    const double seconds = static_cast<double>(clip.size()) / RATE + 0.5;
    for (auto* r : recorders) ASSERT_TRUE(r->wait_for_more(seconds));
  }

  static std::vector<double> envelope(const MonitorRecorder& recorder) {
    return testing::energy_envelope(recorder.samples(), testing::MONITOR_RATE);
  }

  static double heard_like(const MonitorRecorder& recorder, const std::vector<float>& clip) {
    return testing::best_match(envelope(recorder), testing::energy_envelope(clip, RATE))
        .correlation;
  }

  PulseServer server;
  std::optional<ScopedEnv> pulse_;
  ScopedEnv no_forced_player_{"LIRRA_PLAYER", std::nullopt};
  Notes notes;
  std::shared_ptr<SoundOutput> output;
};

TEST_F(DeviceOutput, EachRolePlaysOnItsChosenDeviceOnly) {
  const std::vector<float> line = testing::burst_clip(1.5, RATE);
  output->set_device(OutputRole::Speech, PulseServer::SINK_B);
  {
    MonitorRecorder a(server, PulseServer::SINK_A), b(server, PulseServer::SINK_B);
    play_and_record(line, OutputRole::Speech, {&a, &b});
    EXPECT_GT(heard_like(b, line), SAME_SHAPE) << "sink B did not receive the line";
    EXPECT_LT(testing::peak_energy(envelope(a)), SILENCE) << "sink A heard the line";
  }
  output->set_device(OutputRole::Alerts, PulseServer::SINK_A);
  const std::vector<float> sound = testing::burst_clip(1.0, RATE, 880.0);
  {
    MonitorRecorder a(server, PulseServer::SINK_A), b(server, PulseServer::SINK_B);
    play_and_record(sound, OutputRole::Alerts, {&a, &b});
    EXPECT_GT(heard_like(a, sound), SAME_SHAPE) << "sink A did not receive the sound";
    EXPECT_LT(testing::peak_energy(envelope(b)), SILENCE) << "sink B heard the sound";
  }
  EXPECT_TRUE(notes.statuses().empty());
}

// Stop cuts the sound: after the stop it goes on no more than 30 ms longer than the clip had been
// fed, measured on the monitor from the clip's own onset (which carries the sink's latency).
TEST_F(DeviceOutput, StopSilencesTheDeviceWithin30Milliseconds) {
  output->set_device(OutputRole::Speech, PulseServer::SINK_B);
  std::vector<double> excess_ms;
  for (int round = 0; round < 3; ++round) {
    MonitorRecorder b(server, PulseServer::SINK_B);
    ASSERT_TRUE(b.wait_started());
    std::vector<float> tone(3 * RATE);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.4 * std::sin(i * 0.06));
    const size_t starts_before = notes.first_samples().size();
    ASSERT_TRUE(output->play(tone, RATE, 1.0, OutputRole::Speech));
    ASSERT_TRUE(testing::wait_until([&] { return notes.first_samples().size() > starts_before; }));
    std::this_thread::sleep_for(600ms);
    const auto stopped = std::chrono::steady_clock::now();
    output->stop();
    const double fed_ms =
        std::chrono::duration<double, std::milli>(stopped - notes.first_samples().back()).count();
    ASSERT_TRUE(b.wait_for_more(0.5));
    const auto span = testing::loud_span(envelope(b), SILENCE);
    ASSERT_TRUE(span) << "nothing reached sink B";
    const double heard_ms = double(span->second - span->first + 1) * 10.0;
    excess_ms.push_back(heard_ms - fed_ms);
  }
  std::sort(excess_ms.begin(), excess_ms.end());
  EXPECT_LT(excess_ms[1], 30.0) << "the sound went on after the stop: " << excess_ms[0] << ", "
                                << excess_ms[1] << ", " << excess_ms[2] << " ms";
}

bool lists(SoundOutput& output, const std::string& id) {
  const auto devices = output.devices();
  return std::any_of(devices.begin(), devices.end(),
                     [&](const sound::OutputDevice& d) { return d.id == id; });
}

TEST_F(DeviceOutput, ListsTheSinksByIdAndDescriptionAndFollowsChanges) {
  EXPECT_EQ(output->devices(), (std::vector<sound::OutputDevice>{
                                   {PulseServer::SINK_A, PulseServer::DESCRIPTION_A, true},
                                   {PulseServer::SINK_B, PulseServer::DESCRIPTION_B, false}}));
  const int changes = notes.changes();
  ASSERT_TRUE(server.load_sink("lirra_c", "Sink C"));
  ASSERT_TRUE(testing::wait_until([&] { return lists(*output, "lirra_c"); }, 20s));
  // The list is read live; the change notice comes on the server's event thread, maybe later.
  EXPECT_TRUE(testing::wait_until([&] { return notes.changes() > changes; }, 20s))
      << "no change was reported for the new sink";
  ASSERT_TRUE(server.pactl({"set-default-sink", "lirra_c"}));
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto devices = output->devices();
        return std::any_of(devices.begin(), devices.end(), [](const sound::OutputDevice& d) {
          return d.id == "lirra_c" && d.is_default;
        });
      },
      20s))
      << "the new default is not marked";
  ASSERT_TRUE(server.unload_sink("lirra_c"));
  ASSERT_TRUE(testing::wait_until([&] { return !lists(*output, "lirra_c"); }, 20s));
}

TEST_F(DeviceOutput, AnAbsentDeviceFallsBackOnceAndIsUsedAgainWhenItReturns) {
  const std::string missing =
      "Speech output \"lirra_c\" is not connected; using the system default.";
  output->set_device(OutputRole::Speech, "lirra_c");
  const std::vector<float> line = testing::burst_clip(1.0, RATE);
  {
    MonitorRecorder a(server, PulseServer::SINK_A);
    play_and_record(line, OutputRole::Speech, {&a});
    EXPECT_GT(heard_like(a, line), SAME_SHAPE) << "the default sink did not get the line";
    play_and_record(line, OutputRole::Speech, {&a});
  }
  EXPECT_EQ(notes.statuses(), std::vector<std::string>{missing}) << "said once, not per line";

  ASSERT_TRUE(server.load_sink("lirra_c", "Sink C"));
  ASSERT_TRUE(testing::wait_until([&] { return lists(*output, "lirra_c"); }, 20s));
  {
    MonitorRecorder a(server, PulseServer::SINK_A), c(server, "lirra_c");
    play_and_record(line, OutputRole::Speech, {&a, &c});
    EXPECT_GT(heard_like(c, line), SAME_SHAPE) << "the returned sink did not get the line";
    EXPECT_LT(testing::peak_energy(envelope(a)), SILENCE);
  }

  // Gone again: said again, by the name it was seen with.
  ASSERT_TRUE(server.unload_sink("lirra_c"));
  ASSERT_TRUE(testing::wait_until([&] { return !lists(*output, "lirra_c"); }, 20s));
  ASSERT_TRUE(output->play(line, RATE, 1.0, OutputRole::Speech));
  EXPECT_EQ(notes.statuses(),
            (std::vector<std::string>{
                missing, "Speech output \"Sink C\" is not connected; using the system default."}));
}

TEST_F(DeviceOutput, ASinkUnloadedMidLineHandsTheRestToTheDefault) {
  output->set_device(OutputRole::Speech, PulseServer::SINK_B);
  MonitorRecorder a(server, PulseServer::SINK_A);
  ASSERT_TRUE(a.wait_started());
  {
    MonitorRecorder b(server, PulseServer::SINK_B);
    ASSERT_TRUE(b.wait_started());
    ASSERT_TRUE(output->play(testing::burst_clip(4.0, RATE), RATE, 1.0, OutputRole::Speech));
    ASSERT_TRUE(testing::wait_until([&] { return testing::peak_energy(envelope(b)) > 0.1; }, 30s))
        << "sink B never heard the line start";
  }
  ASSERT_TRUE(server.unload_sink(PulseServer::SINK_B));
  ASSERT_TRUE(testing::wait_until([&] { return testing::peak_energy(envelope(a)) > 0.1; }, 30s))
      << "the rest of the line was lost";
  ASSERT_TRUE(testing::wait_until([&] { return !notes.statuses().empty(); }, 20s));
  EXPECT_EQ(notes.statuses(),
            std::vector<std::string>{
                "Speech output \"Sink B\" is not connected; using the system default."});

  // Back again: the next line goes to it.
  output->stop();
  ASSERT_TRUE(server.load_sink(PulseServer::SINK_B, PulseServer::DESCRIPTION_B));
  ASSERT_TRUE(testing::wait_until([&] { return lists(*output, PulseServer::SINK_B); }, 20s));
  const std::vector<float> next = testing::burst_clip(1.0, RATE, 660.0);
  {
    MonitorRecorder a2(server, PulseServer::SINK_A), b(server, PulseServer::SINK_B);
    play_and_record(next, OutputRole::Speech, {&a2, &b});
    EXPECT_GT(heard_like(b, next), SAME_SHAPE) << "the returned sink did not get the next line";
    EXPECT_LT(testing::peak_energy(envelope(a2)), SILENCE);
  }
  EXPECT_EQ(notes.statuses().size(), 1u);
}

// A stand-in pw-play first on the search path: the fallback finds it as it would the real one.
class FallbackPlayer {
 public:
  FallbackPlayer() {
    testing::write_script(dir_.path() / "pw-play",
                          "#!/bin/sh\ncp \"$1\" '" + (dir_.path() / "heard.wav").string() + "'\n");
  }
  std::optional<std::string> heard() const { return read_file(dir_.path() / "heard.wav"); }
  std::string player() const { return (dir_.path() / "pw-play").string(); }

 private:
  TempDir dir_{"lirra_fallback_"};
  ScopedEnv path_{"PATH", dir_.path().string() + ":/usr/bin:/bin"};
};

TEST_F(DeviceOutput, AServerThatDiesMidLineIsReportedAndNothingHangs) {
  output->set_device(OutputRole::Speech, PulseServer::SINK_B);
  ASSERT_TRUE(output->play(testing::burst_clip(4.0, RATE), RATE, 1.0, OutputRole::Speech));
  ASSERT_TRUE(testing::wait_until([&] { return !notes.first_samples().empty(); }));
  server.kill();
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto said = notes.statuses();
        return std::find(said.begin(), said.end(),
                         "Audio output failed: the sound server went away.") != said.end();
      },
      20s))
      << "the lost server was not reported";
  const auto before = std::chrono::steady_clock::now();
  output->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

  // The next line: no server now, so the external player, and the log says why.
  const FallbackPlayer player;
  const std::vector<float> next = testing::burst_clip(0.5, RATE);
  ASSERT_TRUE(output->play(next, RATE, 1.0, OutputRole::Speech));
  EXPECT_FALSE(output->on_device());
  ASSERT_TRUE(testing::wait_until([&] { return player.heard().has_value(); }, 20s));
  EXPECT_EQ(player.heard(), encode_wav(next, RATE, 1.0));
  const auto logs = notes.logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_TRUE(logs.back().starts_with("audio: no output device could be opened (")) << logs.back();
  EXPECT_NE(logs.back().find(player.player()), std::string::npos) << logs.back();
}

TEST(NoSoundServer, ClipsGoToTheExternalPlayerAndTheLogSaysWhyOnce) {
  const TempDir dir;
  const ScopedEnv pulse("PULSE_SERVER", "unix:" + (dir.path() / "no-server").string());
  const ScopedEnv unforced("LIRRA_PLAYER", std::nullopt);
  const FallbackPlayer player;
  Notes notes;
  const auto output = SoundOutput::create(notes.hooks());
  const std::vector<float> clip = testing::burst_clip(0.5, RATE);
  ASSERT_TRUE(output->play(clip, RATE, 0.5, OutputRole::Speech));
  EXPECT_FALSE(output->on_device());
  ASSERT_TRUE(testing::wait_until([&] { return player.heard().has_value(); }, 20s));
  EXPECT_EQ(player.heard(), encode_wav(clip, RATE, 0.5));
  ASSERT_TRUE(output->play(clip, RATE, 0.5, OutputRole::Alerts));
  const auto logs = notes.logs();
  ASSERT_EQ(logs.size(), 1u) << "the reason is logged once, not per clip";
  EXPECT_TRUE(logs[0].starts_with("audio: no output device could be opened (")) << logs[0];
  EXPECT_NE(logs[0].find(player.player()), std::string::npos) << logs[0];
  EXPECT_TRUE(notes.statuses().empty());
}

// Bad clips and a bad device id: each plays what can be played, says what must be said, and
// neither hangs nor throws.
TEST_F(DeviceOutput, BadClipsAndIdsPlayWhatCanBePlayed) {
  output->set_device(OutputRole::Speech, PulseServer::SINK_B);
  // Nothing to hear: done at once, no stream opened.
  EXPECT_TRUE(output->play({}, RATE, 1.0, OutputRole::Speech));
  EXPECT_TRUE(output->play(testing::burst_clip(0.2, RATE), 0, 1.0, OutputRole::Speech));
  EXPECT_FALSE(output->on_device());
  EXPECT_TRUE(output->wait_done(0ms));

  // A rate the server refuses (above its limit): resampled, heard in its shape.
  constexpr int ODD_RATE = 768000;
  const std::vector<float> odd = testing::burst_clip(1.0, ODD_RATE);
  {
    MonitorRecorder b(server, PulseServer::SINK_B);
    ASSERT_TRUE(b.wait_started());
    ASSERT_TRUE(output->play(odd, ODD_RATE, 1.0, OutputRole::Speech));
    ASSERT_TRUE(b.wait_for_more(1.5));
    EXPECT_GT(testing::best_match(envelope(b), testing::energy_envelope(odd, ODD_RATE)).correlation,
              SAME_SHAPE);
  }

  // Ten minutes: starts at once, stops at once.
  std::vector<float> long_clip(static_cast<size_t>(600) * RATE);
  for (size_t i = 0; i < long_clip.size(); ++i) long_clip[i] = float(0.3 * std::sin(i * 0.05));
  const size_t starts = notes.first_samples().size();
  ASSERT_TRUE(output->play(long_clip, RATE, 1.0, OutputRole::Speech));
  EXPECT_TRUE(output->on_device());
  ASSERT_TRUE(testing::wait_until([&] { return notes.first_samples().size() > starts; }));
  output->stop();
  EXPECT_TRUE(output->wait_done(0ms));

  // An id no server has, with a line break in it: the default, and a status line of one line.
  output->set_device(OutputRole::Alerts, "no such\nsink");
  ASSERT_TRUE(output->play(testing::burst_clip(0.3, RATE), RATE, 1.0, OutputRole::Alerts));
  EXPECT_TRUE(output->on_device());
  EXPECT_EQ(notes.statuses(),
            std::vector<std::string>{
                "Alerts output \"no such sink\" is not connected; using the system default."});
}

}  // namespace
}  // namespace lirra
