// The Settings rows "Speech output" and "Alerts output" over the real application object and a
// PulseAudio server of the test's own.

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "core/lirra_app.h"
#include "open_window.h"
#include "store/settings.h"
#include "support/pulse_server.h"
#include "test_env.h"
#include "ui/main_window.h"
#include "ui/output_device_rows.h"

namespace lirra {
namespace {

using testing::PulseServer;

std::vector<std::string> entries(QComboBox* menu) {
  std::vector<std::string> out;
  for (int i = 0; i < menu->count(); ++i) out.push_back(menu->itemText(i).toStdString());
  return out;
}

class OutputRowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()) << server.failure(); }
  void TearDown() override {
    window.reset();
    app.reset();
  }

  void open() { testing::open_window(app, window, std::make_shared<testing::ScriptedDialogs>()); }
  QComboBox* menu(OutputRole role) const { return window->output_rows()->menu(role); }
  // Lets the window hear of the server until `done` holds.
  static bool settle(const std::function<bool()>& done) {
    return ::lirra::testing::wait_until([&] {
      testing::pump();
      return done();
    });
  }

  PulseServer server;
  ::lirra::testing::ScopedEnv pulse_{"PULSE_SERVER", server.address()};
  ::lirra::testing::ScopedEnv unforced_{"LIRRA_PLAYER", std::nullopt};
  ::lirra::testing::ScopedDataHome home_;
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<MainWindow> window;
};

TEST_F(OutputRowsTest, EachRowOffersTheSystemDefaultAndEveryDeviceByNameAndStoresTheChoiceById) {
  open();
  for (const OutputRole role : {OutputRole::Speech, OutputRole::Alerts}) {
    ASSERT_TRUE(settle([&] { return menu(role)->count() == 3; })) << output_role_label(role);
    EXPECT_EQ(entries(menu(role)),
              (std::vector<std::string>{"System default", "Sink A", "Sink B"}));
    EXPECT_EQ(menu(role)->currentIndex(), 0);
  }
  // The user picks with the keyboard, as with the mouse: the id is stored, not the name.
  menu(OutputRole::Alerts)->setFocus();
  QTest::keyClick(menu(OutputRole::Alerts), Qt::Key_Down);
  QTest::keyClick(menu(OutputRole::Alerts), Qt::Key_Down);
  EXPECT_EQ(menu(OutputRole::Alerts)->currentText(), "Sink B");
  EXPECT_EQ(settings::get_text("alerts_output_device"), PulseServer::SINK_B);
  EXPECT_EQ(app->output_device(OutputRole::Alerts), PulseServer::SINK_B);
  EXPECT_EQ(settings::get_text("speech_output_device", "unset"), "unset");
}

TEST_F(OutputRowsTest, AChosenDeviceThatIsAwayStaysChosenAndComesBackByName) {
  settings::set("speech_output_device", "lirra_headset");
  open();
  QComboBox* speech = menu(OutputRole::Speech);
  ASSERT_TRUE(settle([&] { return speech->count() == 4; }));
  EXPECT_EQ(speech->currentText(), "lirra_headset (not connected)");

  ASSERT_TRUE(server.load_sink("lirra_headset", "USB Headset"));
  ASSERT_TRUE(settle([&] { return speech->currentText() == "USB Headset"; }))
      << speech->currentText().toStdString();
  EXPECT_EQ(entries(speech),
            (std::vector<std::string>{"System default", "Sink A", "Sink B", "USB Headset"}));
  ASSERT_TRUE(server.unload_sink("lirra_headset"));
  ASSERT_TRUE(settle([&] { return speech->currentText() == "USB Headset (not connected)"; }))
      << speech->currentText().toStdString();
}

}  // namespace
}  // namespace lirra
