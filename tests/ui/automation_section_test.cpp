// The Settings tab's "Automation API" section in the real window (offscreen) over the real
// application object: the switch starts the server with a fresh token, a client using that token
// is served by the window's own queue, Copy and Regenerate act on the token, and it never
// reaches the log.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "automation/ws_test_client.h"
#include "base/files.h"
#include "core/lirra_app.h"
#include "net/loopback_port.h"
#include "open_window.h"
#include "store/paths.h"
#include "store/settings.h"
#include "test_env.h"
#include "ui/automation_section.h"
#include "ui/main_window.h"
#include "ui_test_util.h"

namespace lirra {
namespace {

class AutomationSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::set("automation_port", net::pick_free_loopback_port());
    testing::open_window(app, window, dialogs);
    section = window->automation_section();
    ASSERT_NE(section, nullptr);
  }
  void TearDown() override {
    window.reset();
    app.reset();
  }

  // Runs `client` on a thread of its own while the window's loop keeps going (the API's
  // requests run on it).
  void run_client(const std::function<void()>& client) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      client();
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      testing::pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    worker.join();
  }

  testing::ScopedDataHome home;
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<MainWindow> window;
  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();
  AutomationSection* section = nullptr;
};

TEST_F(AutomationSectionTest, TheSwitchServesTheWindowWithAFreshMaskedToken) {
  EXPECT_FALSE(section->enable_box()->isChecked());
  EXPECT_EQ(section->address_label()->text(), "off");
  EXPECT_TRUE(section->token_entry()->text().isEmpty());
  EXPECT_FALSE(section->copy_button()->isEnabled());

  section->enable_box()->click();
  ASSERT_TRUE(app->automation_live());
  const std::string token = settings::get_text("automation_token");
  EXPECT_EQ(token.size(), 43u);
  EXPECT_TRUE(settings::get_bool("automation_enabled", false));
  const int port = static_cast<int>(settings::get_int("automation_port", 0));
  EXPECT_EQ(section->address_label()->text().toStdString(),
            "ws://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_EQ(section->token_entry()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(section->token_entry()->text().toStdString(), token);
  section->copy_button()->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), token);

  // A client with the token reaches the window's own queue.
  Json reply;
  run_client([&] {
    test::WsTestClient client;
    if (client.connect(static_cast<unsigned short>(port)) != 101) return;
    client.send(dump_json(Json{{"op", "hello"}, {"token", token}}));
    client.receive();
    client.send(R"({"op": "pause", "id": 1})");
    client.receive();
    client.send(R"({"op": "queue", "id": 2})");
    const auto got = client.receive();
    if (got.message) reply = parse_json(*got.message).value_or(nullptr);
  });
  EXPECT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["paused"], true) << reply;
  EXPECT_TRUE(app->queue_paused());

  section->regenerate_button()->click();
  const std::string fresh = settings::get_text("automation_token");
  EXPECT_NE(fresh, token);
  EXPECT_EQ(section->token_entry()->text().toStdString(), fresh);

  section->enable_box()->click();
  EXPECT_FALSE(app->automation_live());
  EXPECT_EQ(section->address_label()->text(), "off");
  EXPECT_FALSE(settings::get_bool("automation_enabled", true));

  const std::string log = read_file(log_file()).value_or("");
  EXPECT_NE(log.find("automation: listening on 127.0.0.1:" + std::to_string(port)),
            std::string::npos);
  EXPECT_EQ(log.find(token), std::string::npos) << "the token reached the log";
  EXPECT_EQ(log.find(fresh), std::string::npos) << "the token reached the log";
}

}  // namespace
}  // namespace lirra
