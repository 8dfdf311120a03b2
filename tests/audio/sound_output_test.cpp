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
    auto t0 = std::chrono::steady_clock::now();
    for (auto* r : recorders) ASSERT_TRUE(r->wait_started()) << "a monitor never started";
    std::fprintf(
        stderr, "started after %.0f ms\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_TRUE(output->play(clip, RATE, 1.0, role));
    const double seconds = static_cast<double>(clip.size()) / RATE + 0.5;
    for (auto* r : recorders) ASSERT_TRUE(r->wait_for_more(seconds));
    std::fprintf(
        stderr, "recorded after %.0f ms\n",
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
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
    std::fprintf(stderr, "corr %.3f\n", heard_like(b, line));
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
  for (double e : excess_ms) std::fprintf(stderr, "excess %.1f ms\n", e);
  EXPECT_LT(excess_ms[1], 30.0) << "the sound went on after the stop (median of 3)";
}

}  // namespace
}  // namespace lirra
