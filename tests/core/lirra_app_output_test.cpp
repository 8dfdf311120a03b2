// The application object's audio output against a PulseAudio server of the test's own: spoken
// lines go to the "Speech output", sounds and alerts to the "Alerts output", both kept by the
// device's stable id.

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "audio/wav.h"
#include "store/settings.h"
#include "support/pulse_server.h"

namespace lirra {
namespace {

using namespace std::chrono_literals;
using testing::MonitorRecorder;
using testing::PulseServer;

constexpr double SILENCE = 0.01;

class AppOutput : public ::testing::Test, public testing::AppFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()) << server.failure(); }

  static double loudest(const MonitorRecorder& recorder) {
    return testing::peak_energy(
        testing::energy_envelope(recorder.samples(), testing::MONITOR_RATE));
  }

  // Enqueues the item and waits until the queue has played it and the monitors have caught up.
  void play(LirraApp& app, SpeechItem item, std::vector<MonitorRecorder*> recorders) {
    for (auto* r : recorders) ASSERT_TRUE(r->wait_started());
    auto done = std::make_shared<std::atomic<bool>>(false);
    item.on_done = [done](bool) { done->store(true); };
    ASSERT_TRUE(app._enqueue_speech(std::move(item)));
    ASSERT_TRUE(posts.run_until([&] { return done->load(); }, 60.0));
    for (auto* r : recorders) ASSERT_TRUE(r->wait_for_more(0.3));
  }

  PulseServer server;
  testing::ScopedEnv pulse_{"PULSE_SERVER", server.address()};
  testing::ScopedEnv unforced_{"LIRRA_PLAYER", std::nullopt};
};

TEST_F(AppOutput, LinesPlayOnTheSpeechOutputAndSoundsOnTheAlertsOutput) {
  auto app = start_app();
  app->_on_output_device(OutputRole::Speech, PulseServer::SINK_B);
  app->_on_output_device(OutputRole::Alerts, PulseServer::SINK_A);
  EXPECT_EQ(settings::get_text("speech_output_device"), PulseServer::SINK_B);
  EXPECT_EQ(settings::get_text("alerts_output_device"), PulseServer::SINK_A);

  const auto ding = data_dir() / "ding.wav";
  const std::vector<float> sound = testing::burst_clip(1.0, 48000);
  save_wav(ding, sound, 48000);
  {
    MonitorRecorder a(server, PulseServer::SINK_A), b(server, PulseServer::SINK_B);
    play(*app, SpeechItem::sound(ding, 1.0), {&a, &b});
    const auto heard = testing::energy_envelope(a.samples(), testing::MONITOR_RATE);
    EXPECT_GT(testing::best_match(heard, testing::energy_envelope(sound, 48000)).correlation, 0.9)
        << "the sound did not arrive on the alerts output";
    EXPECT_LT(loudest(b), SILENCE) << "the sound reached the speech output";
  }
  {
    MonitorRecorder a(server, PulseServer::SINK_A), b(server, PulseServer::SINK_B);
    play(*app, SpeechItem::tts("line 1.0", VoiceRef::random()), {&a, &b});
    EXPECT_GT(loudest(b), 0.05) << "the line did not arrive on the speech output";
    EXPECT_LT(loudest(a), SILENCE) << "the line reached the alerts output";
  }

  // The next start reads the choices back.
  app.reset();
  const auto again = make_app();
  EXPECT_EQ(again->output_device(OutputRole::Speech), PulseServer::SINK_B);
  EXPECT_EQ(again->output_device(OutputRole::Alerts), PulseServer::SINK_A);
}

TEST_F(AppOutput, AStoredDeviceAbsentAtStartIsSaidOnceAndTheWindowHearsOfNewDevices) {
  settings::set("speech_output_device", "lirra_unplugged");
  auto app = start_app();
  ASSERT_TRUE(wait_status(
      "Speech output \"lirra_unplugged\" is not connected; using the system default.", 20.0));
  ASSERT_TRUE(posts.run_until([&] { return app->output_devices().size() == 2; }, 20.0));
  // A sink's description can come in a change event after the sink itself.
  EXPECT_TRUE(posts.run_until(
      [&] { return app->output_device_label(PulseServer::SINK_B) == PulseServer::DESCRIPTION_B; },
      20.0))
      << app->output_device_label(PulseServer::SINK_B);

  const int changes = view.output_device_changes;
  ASSERT_TRUE(server.load_sink("lirra_unplugged", "Headset"));
  ASSERT_TRUE(posts.run_until(
      [&] { return view.output_device_changes > changes && app->output_devices().size() == 3; },
      20.0));
  EXPECT_EQ(app->output_device_label("lirra_unplugged"), "Headset");
  // A line now goes to it, and nothing more is said.
  MonitorRecorder headset(server, "lirra_unplugged");
  play(*app, SpeechItem::tts("line 0.6", VoiceRef::random()), {&headset});
  EXPECT_GT(loudest(headset), 0.05);
  const auto said =
      std::count_if(view.statuses.begin(), view.statuses.end(),
                    [](const std::string& s) { return s.starts_with("Speech output"); });
  EXPECT_EQ(said, 1);
}

}  // namespace
}  // namespace lirra
