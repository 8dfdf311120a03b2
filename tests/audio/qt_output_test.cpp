// The Qt Multimedia backend (what Windows and macOS use) against the same kind of private
// PulseAudio server, through the same SoundOutput: the second implementation stays honest.

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "audio/output_backend_qt.h"
#include "audio/sound_output.h"
#include "support/pulse_server.h"
#include "test_env.h"

namespace lirra {
namespace {

using namespace std::chrono_literals;
using testing::MonitorRecorder;
using testing::PulseServer;

constexpr int RATE = 48000;

TEST(QtOutput, PlaysOnTheChosenSinkOnly) {
  const PulseServer server;
  ASSERT_TRUE(server.ok()) << server.failure();
  const testing::ScopedEnv pulse("PULSE_SERVER", server.address());
  const testing::ScopedEnv unforced("LIRRA_PLAYER", std::nullopt);
  const auto output = std::make_shared<SoundOutput>(sound::make_qt_backend(), SoundOutputHooks{});
  std::string error;
  ASSERT_TRUE(output->connect(error)) << error;
  ASSERT_TRUE(testing::wait_until([&] { return output->devices().size() >= 2; }, 20s));
  const auto devices = output->devices();
  EXPECT_EQ(devices[0],
            (sound::OutputDevice{PulseServer::SINK_A, PulseServer::DESCRIPTION_A, true}));
  EXPECT_EQ(devices[1],
            (sound::OutputDevice{PulseServer::SINK_B, PulseServer::DESCRIPTION_B, false}));

  output->set_device(OutputRole::Speech, PulseServer::SINK_B);
  const std::vector<float> line = testing::burst_clip(1.5, RATE);
  MonitorRecorder a(server, PulseServer::SINK_A), b(server, PulseServer::SINK_B);
  ASSERT_TRUE(a.wait_started() && b.wait_started());
  ASSERT_TRUE(output->play(line, RATE, 1.0, OutputRole::Speech));
  EXPECT_TRUE(output->on_device());
  ASSERT_TRUE(a.wait_for_more(2.0) && b.wait_for_more(2.0));
  const auto heard = testing::energy_envelope(b.samples(), testing::MONITOR_RATE);
  EXPECT_GT(testing::best_match(heard, testing::energy_envelope(line, RATE)).correlation, 0.9);
  EXPECT_LT(testing::peak_energy(testing::energy_envelope(a.samples(), testing::MONITOR_RATE)),
            0.01);
  EXPECT_TRUE(output->wait_done(10s)) << "the clip never finished";
}

}  // namespace
}  // namespace lirra

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
