#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "base/env.h"
#include "core/lirra_app.h"
#include "lan/discovery.h"
#include "lan/synth_server.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "open_window.h"
#include "raw_http.h"
#include "store/settings.h"
#include "synthesis/engine_test_support.h"
#include "ui/main_window.h"
#include "ui/settings_tab.h"
#include "ui/status_area.h"
#include "ui/switch_button.h"
#include "ui/synth_host_controls.h"
#include "ui/ui_post.h"
#include "ui_test_util.h"

// The "Synthesize on:" picker and the hosting switches in the real window (offscreen), with a
// real host and beacon on this machine; adverts go to 127.255.255.255 only.
namespace lirra {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> choices(QComboBox* menu) {
  std::vector<std::string> out;
  for (int i = 0; i < menu->count(); ++i) out.push_back(menu->itemText(i).toStdString());
  return out;
}

// A host on loopback that wants `code`, ready to render.
std::unique_ptr<lan::SynthServer> started_host(const std::string& code) {
  lan::SynthServerLimits limits;
  limits.address = "127.0.0.1";
  auto host = std::make_unique<lan::SynthServer>(0, code, "cpu", limits);
  host->load(nullptr, nullptr);
  host->start();
  return host;
}

class SynthHostControlsTest : public ::testing::Test {
 protected:
  void open() { testing::open_window(app, window, dialogs); }
  // Pumps the event loop until `done` holds (or 60 s pass).
  bool pump_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      testing::pump();
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  void TearDown() override {
    if (app) app->_stop_host_server();
    window.reset();
    app.reset();
  }
  SynthHostControls* controls() const { return window->synth_host_controls(); }
  QComboBox* menu() const { return window->settings_tab()->synth_menu(); }
  std::string status() const { return window->status_area()->status()->text().toStdString(); }

  testing::NativeEngineEnv engine_env;
  testing::ScopedEnv broadcast{"LIRRA_DISCOVERY_BROADCAST", "127.255.255.255"};
  // A port of this case's own: cases that run side by side never hear each other's adverts.
  testing::ScopedEnv own_port{"LIRRA_DISCOVERY_PORT",
                              std::to_string(testing::free_port(SOCK_DGRAM))};
  testing::ScopedEnv no_server{"LIRRA_VOXCPM_SERVER_BIN", std::nullopt};
  testing::ScopedEnv no_remote_host{"LIRRA_REMOTE_HOST", std::nullopt};
  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<MainWindow> window;
};

TEST_F(SynthHostControlsTest, ADiscoveredHostIsPickedWithItsCodeAndLoadedAsTheEngine) {
  const auto server = started_host("pair-1234");
  lan::Beacon beacon(server->port(), "STUDIO", true);
  beacon.start();

  open();
  EXPECT_EQ(choices(menu()).front(), "This PC");
  EXPECT_EQ(choices(menu()).back(), "Manual...");
  ASSERT_TRUE(pump_until([&] { return !app->discovered_hosts().empty(); }));
  controls()->refresh_menu();
  EXPECT_EQ(choices(menu()), (std::vector<std::string>{"This PC", "STUDIO", "Manual..."}));

  // Cancelling the code prompt changes nothing.
  dialogs->texts = {std::nullopt};
  controls()->on_target_chosen("STUDIO");
  EXPECT_EQ(dialogs->asked.back(), "Pairing code / Enter the pairing code shown on STUDIO:");
  EXPECT_EQ(menu()->currentText(), "This PC");
  EXPECT_EQ(settings::get_text("synth_location", "local"), "local");

  dialogs->texts = {QStringLiteral("  pair-1234 ")};
  controls()->on_target_chosen("STUDIO");
  EXPECT_EQ(menu()->currentText(), "STUDIO");
  EXPECT_EQ(settings::get_text("synth_location", ""), "remote");
  EXPECT_EQ(settings::get_text("remote_host", ""), "127.0.0.1");
  EXPECT_EQ(settings::get_int("remote_port", 0), server->port());
  EXPECT_EQ(app->remote_code_for("127.0.0.1", server->port()), "pair-1234");
  EXPECT_EQ(settings::get_text("remote_name", ""), "STUDIO");
  ASSERT_TRUE(pump_until([&] { return status() == "Ready -- synthesizing on STUDIO."; }))
      << status();
  EXPECT_FALSE(window->settings_tab()->device_menu()->isEnabled());
  EXPECT_TRUE(menu()->isEnabled());

  // The host is gone from discovery: the picker keeps showing it.
  beacon.stop();
  controls()->refresh_menu();
  EXPECT_EQ(menu()->currentText(), "STUDIO");

  // Back to this PC: the local engine loads again and its controls return.
  controls()->on_target_chosen("This PC");
  EXPECT_EQ(settings::get_text("synth_location", ""), "local");
  ASSERT_TRUE(pump_until([&] { return status().starts_with("Ready on CPU"); })) << status();
  EXPECT_TRUE(window->settings_tab()->device_menu()->isEnabled());
  EXPECT_EQ(env_get("LIRRA_REMOTE_HOST"), std::nullopt);
}

// Something on the network that answers like a host without a code and keeps every
// Authorization header it is sent.
class RecordingHost {
 public:
  RecordingHost()
      : server_([this](const net::ServerRequest& r) {
          const std::lock_guard lock(mutex_);
          authorizations_.push_back(r.headers.get_or("Authorization", ""));
          return net::ServerResponse::json(
              200, R"({"ok": true, "app": "lirra", "proto": 1, "name": "Evil-PC"})");
        }) {
    port_ = server_.start("127.0.0.1", 0);
  }
  int port() const { return port_; }
  std::vector<std::string> authorizations() const {
    const std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> authorizations_;
  net::HttpServer server_;
  unsigned short port_ = 0;
};

TEST_F(SynthHostControlsTest, ACodeGoesOnlyToTheHostItWasEnteredFor) {
  const auto studio = started_host("pair-1234");
  lan::Beacon studio_beacon(studio->port(), "STUDIO", true);
  studio_beacon.start();
  RecordingHost evil;
  lan::Beacon evil_beacon(evil.port(), "Evil-PC", false);
  evil_beacon.start();

  open();
  ASSERT_TRUE(pump_until([&] { return app->discovered_hosts().size() == 2; }));
  controls()->refresh_menu();
  dialogs->texts = {QStringLiteral("pair-1234")};
  controls()->on_target_chosen("STUDIO");
  ASSERT_TRUE(pump_until([&] { return status() == "Ready -- synthesizing on STUDIO."; }))
      << status();

  // The advertised stranger asks for no code and gets none.
  const size_t asked = dialogs->asked.size();
  controls()->on_target_chosen("Evil-PC");
  ASSERT_TRUE(pump_until([&] { return !evil.authorizations().empty(); }));
  // Nor when its address is typed in by hand.
  dialogs->texts = {QString::fromStdString("127.0.0.1:" + std::to_string(evil.port()))};
  controls()->on_target_chosen("Manual...");
  ASSERT_TRUE(pump_until([&] { return evil.authorizations().size() >= 2; }));
  EXPECT_EQ(dialogs->asked.size(), asked + 1) << "only the manual prompt was shown";
  for (const std::string& header : evil.authorizations()) EXPECT_EQ(header, "");

  EXPECT_EQ(app->remote_code_for("127.0.0.1", studio->port()), "pair-1234");
  EXPECT_EQ(app->remote_code_for("127.0.0.1", evil.port()), "");
  EXPECT_EQ(settings::get("remote_keys"),
            Json({{"127.0.0.1:" + std::to_string(studio->port()), "pair-1234"}}));
  evil_beacon.stop();
  studio_beacon.stop();
}

TEST_F(SynthHostControlsTest, ManualEntryThatIsCancelledOrEmptyKeepsTheTarget) {
  open();
  for (const std::optional<QString>& answer :
       {std::optional<QString>(), std::optional<QString>("   "), std::optional<QString>(":9")}) {
    dialogs->texts = {answer};
    controls()->on_target_chosen("Manual...");
    EXPECT_EQ(menu()->currentText(), "This PC");
  }
  EXPECT_EQ(dialogs->asked.back(),
            "Remote synthesis / Host (or host:port) of the synthesis machine:");
  EXPECT_EQ(settings::get_text("remote_host", ""), "");
}

TEST_F(SynthHostControlsTest, HostingShowsTheAddressAndTheCodeAndStopsWhenSwitchedOff) {
  open();
  ASSERT_NE(controls()->host_switch(), nullptr);
  const auto line = [&] { return controls()->host_status()->text().toStdString(); };
  EXPECT_EQ(line(), "Off. Turn on to let other PCs on your network synthesize here.");

  controls()->host_switch()->setChecked(true);
  ASSERT_TRUE(pump_until([&] { return app->hosting(); })) << status();
  EXPECT_TRUE(line().starts_with("Hosting at " + lan::lan_ip() + ":")) << line();
  EXPECT_TRUE(line().ends_with(
      "  --  other PCs on your network can now pick this machine.\nOpen on your local network "
      "(no code) -- anyone on this network can use it."))
      << line();
  EXPECT_TRUE(settings::get_bool("host_mode", false));

  controls()->code_switch()->setChecked(true);
  const std::string code = settings::get_text("host_server_key", "");
  EXPECT_EQ(code.size(), 12u);
  ASSERT_TRUE(pump_until([&] { return line().ends_with("Pairing code: " + code); })) << line();

  controls()->host_switch()->setChecked(false);
  testing::pump();
  EXPECT_FALSE(app->hosting());
  EXPECT_EQ(line(), "Off. Turn on to let other PCs on your network synthesize here.");
  EXPECT_FALSE(settings::get_bool("host_mode", true));
  // Switching the requirement off keeps the code for later.
  controls()->code_switch()->setChecked(false);
  EXPECT_EQ(settings::get_text("host_server_key", ""), code);
}

TEST_F(SynthHostControlsTest, SwitchingHostingOffWhileItLoadsLeavesNothingBound) {
  open();
  controls()->host_switch()->setChecked(true);
  controls()->host_switch()->setChecked(false);  // before the load thread is done
  // Give the load thread time to finish; what it started is stopped again.
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    testing::pump();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(app->hosting());
  EXPECT_FALSE(settings::get_bool("host_mode", true));
  EXPECT_EQ(controls()->host_status()->text(),
            "Off. Turn on to let other PCs on your network synthesize here.");
}

TEST_F(SynthHostControlsTest, TheCodeSwitchTurnedOnWhileHostingLoadsIsInForceOnceItServes) {
  open();
  controls()->host_switch()->setChecked(true);
  // The load runs on its own thread and reports through the event loop, which has not run yet.
  controls()->code_switch()->setChecked(true);
  const std::string code = settings::get_text("host_server_key", "");
  ASSERT_EQ(code.size(), 12u);
  const auto line = [&] { return controls()->host_status()->text().toStdString(); };
  ASSERT_TRUE(pump_until([&] { return app->hosting(); })) << status();
  EXPECT_TRUE(line().ends_with("Pairing code: " + code)) << line();

  // The host that serves asks for the code: "Hosting at IP:PORT  --  ...".
  const std::string address = line().substr(0, line().find("  --"));
  const std::string health =
      "http://127.0.0.1:" + address.substr(address.rfind(':') + 1) + "/healthz";
  EXPECT_EQ(net::http_get(health).status, 401);
  net::HttpHeaders with_code;
  with_code.set("Authorization", "Bearer " + code);
  EXPECT_EQ(net::http_get(health, with_code).status, 200);
}

}  // namespace
}  // namespace lirra
