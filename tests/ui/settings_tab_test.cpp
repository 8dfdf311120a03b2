#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "ui/settings_tab.h"
#include "ui_test_util.h"

namespace lirra {
namespace {

using testing::ScriptedDialogs;

TEST(SettingsLabels, ChoicesShownForStoredValues) {
  using namespace settings_ui;
  EXPECT_EQ(device_label(std::nullopt), "CPU");
  EXPECT_EQ(device_label(std::string("cpu")), "CPU");
  EXPECT_EQ(device_label(std::string("cuda")), "GPU");
  EXPECT_EQ(device_label(std::string("mps")), "GPU");
  EXPECT_EQ(device_label(std::string("vulkan")), "CPU");
  EXPECT_EQ(quality_label("q8_0"), "High");
  EXPECT_EQ(quality_label("q4_k"), "Light");
  EXPECT_EQ(speed_label("server"), "Fast");
  EXPECT_EQ(speed_label("standard"), "Standard");
  EXPECT_EQ(synth_shown("remote", ""), "This PC");
  EXPECT_EQ(synth_shown("remote", "Studio PC"), "Studio PC");
  EXPECT_EQ(synth_shown("local", "Studio PC"), "This PC");
  EXPECT_EQ(synth_values("local", ""), std::vector<std::string>{"This PC"});
}

class SettingsTabTest : public ::testing::Test {
 protected:
  void build(bool speed_available, const std::string& backend = "standard") {
    SettingsModel model;
    model.stored_device = "mps";
    model.quant = "q4_k";
    model.backend = backend;
    model.speed_available = speed_available;
    model.synth_location = "local";
    model.auto_update_on = true;
    model.update_feed = "http://127.0.0.1:9/feed";
    model.data_dir = data.path();
    model.version = "0.15.0";
    SettingsTab::Handlers handlers;
    handlers.device_changed = [this](const std::string& c) { choices.push_back("device " + c); };
    handlers.check_updates = [this]() -> std::optional<std::string> {
      ++checks;
      while (!release_check) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return update;
    };
    handlers.update_ready = [this](const std::string& v) { ready.push_back(v); };
    tab = std::make_unique<SettingsTab>(model, handlers, dialogs);
    tab->resize(700, 900);
    tab->show();
  }
  QString about() const { return tab->about_status()->text(); }

  TempDir data;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<SettingsTab> tab;
  std::vector<std::string> choices;
  std::vector<std::string> ready;
  std::atomic<int> checks{0};
  std::atomic<bool> release_check{true};
  std::optional<std::string> update;
};

TEST_F(SettingsTabTest, EngineSectionWithoutTheServerHasNoSpeed) {
  build(false);
  EXPECT_EQ(tab->speed_menu(), nullptr);
  EXPECT_EQ(testing::find_by_text<QLabel>(tab.get(), "Speed:"), nullptr);
  EXPECT_EQ(tab->device_menu()->currentText(), "GPU");
  EXPECT_EQ(tab->quality_menu()->currentText(), "Light");
  EXPECT_EQ(tab->synth_menu()->currentText(), "This PC");
  EXPECT_EQ(tab->synth_menu()->count(), 1);
  tab->set_busy(true);  // skips the missing Speed menu
  EXPECT_FALSE(tab->device_menu()->isEnabled());
  EXPECT_FALSE(tab->synth_menu()->isEnabled());
}

TEST_F(SettingsTabTest, SpeedMenuWithTheServerShowsTheBackend) {
  build(true, "server");
  ASSERT_NE(tab->speed_menu(), nullptr);
  EXPECT_NE(testing::find_by_text<QLabel>(tab.get(), "Speed:"), nullptr);
  EXPECT_EQ(tab->speed_menu()->currentText(), "Fast");
  tab->set_busy(true);
  EXPECT_FALSE(tab->speed_menu()->isEnabled());
  tab->set_busy(false);
  EXPECT_TRUE(tab->speed_menu()->isEnabled());
  tab->reflect_remote_active(true);
  EXPECT_FALSE(tab->device_menu()->isEnabled());
  EXPECT_TRUE(tab->synth_menu()->isEnabled());
  // Showing a value does not call the handler; a user's choice does.
  tab->show_device_choice("CPU");
  EXPECT_TRUE(choices.empty());
  emit tab->device_menu()->textActivated("GPU");
  EXPECT_EQ(choices, std::vector<std::string>{"device GPU"});
}

TEST_F(SettingsTabTest, FixedTextsOfTheTab) {
  build(false);
  for (const char* text :
       {"Engine", "Moderation", "Updates & data", "Device:", "Quality:", "Synthesize on:",
        "Words Lirra refuses to read aloud (shared by Twitch + YouTube).",
        "Auto-update: on     Feed: http://127.0.0.1:9/feed",
        "Lirra 0.15.0  \u00b7  On-device text-to-speech. Local only -- no cloud."}) {
    EXPECT_NE(testing::find_by_text<QLabel>(tab.get(), QString::fromUtf8(text)), nullptr) << text;
  }
  EXPECT_NE(testing::find_by_text<QLabel>(
                tab.get(), QString::fromStdString("Data folder: " + data.path().string())),
            nullptr);
  EXPECT_NE(testing::find_by_text<QPushButton>(tab.get(), QString::fromUtf8("Blocked words\u2026")),
            nullptr);
  EXPECT_NE(tab->hotkeys_slot(), nullptr);
  EXPECT_TRUE(about().isEmpty());
}

TEST_F(SettingsTabTest, ManualCheckRunsOnceAndReportsTheVersion) {
  build(false);
  release_check = false;
  update = "0.16.0";
  QTest::mouseClick(tab->check_btn(), Qt::LeftButton);
  QTest::mouseClick(tab->check_btn(), Qt::LeftButton);  // disabled while the first runs
  EXPECT_EQ(about(), "Checking for updates...");
  EXPECT_FALSE(tab->check_btn()->isEnabled());
  release_check = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return tab->check_btn()->isEnabled(); }, 5000));
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(about(), "Update 0.16.0 ready -- click the banner below to restart & apply.");
  EXPECT_EQ(ready, std::vector<std::string>{"0.16.0"});

  update.reset();
  QTest::mouseClick(tab->check_btn(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return about() == "You're up to date."; }, 5000));
  EXPECT_EQ(ready.size(), 1u);
}

TEST_F(SettingsTabTest, OpenLogAndDataFolder) {
  build(false);
  QTest::mouseClick(testing::find_by_text<QPushButton>(tab.get(), "Open log"), Qt::LeftButton);
  EXPECT_EQ(about(), "No log yet -- it's written as the app runs.");
  EXPECT_TRUE(dialogs->opened.empty());

  write_file_atomic(data.path() / "lirra.log", "2025-01-01T00:00:00 engine: ok\n");
  tab->about_status()->clear();
  QTest::mouseClick(testing::find_by_text<QPushButton>(tab.get(), "Open log"), Qt::LeftButton);
  ASSERT_EQ(dialogs->opened.size(), 1u);
  EXPECT_EQ(dialogs->opened[0], data.path() / "lirra.log");
  EXPECT_TRUE(about().isEmpty());

  dialogs->open_error = "no file manager";
  QTest::mouseClick(testing::find_by_text<QPushButton>(tab.get(), "Open log"), Qt::LeftButton);
  EXPECT_EQ(about(), "Couldn't open log: no file manager");
  QTest::mouseClick(testing::find_by_text<QPushButton>(tab.get(), "Open data folder"),
                    Qt::LeftButton);
  EXPECT_EQ(dialogs->opened.back(), data.path());
  EXPECT_EQ(about(), "Couldn't open folder: no file manager");
}

}  // namespace
}  // namespace lirra
