// The chat-cleaning controls of the stream tabs and the Viewer voices window, on an offscreen
// screen with the real application object and stores.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include "audio/wav.h"
#include "base/files.h"
#include "core/lirra_app.h"
#include "library/viewer_voices.h"
#include "library/voices.h"
#include "open_window.h"
#include "store/settings.h"
#include "test_env.h"
#include "ui/chat_cleaning_section.h"
#include "ui/main_window.h"
#include "ui/switch_button.h"
#include "ui/twitch_tab.h"
#include "ui/viewer_voices_window.h"
#include "ui/youtube_tab.h"
#include "ui_test_util.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::pump;

class ChatCleaningUi : public ::testing::Test {
 protected:
  void open() {
    testing::open_window(app, window, dialogs);
    twitch = window->twitch_tab()->chat_cleaning();
    youtube = window->youtube_tab()->chat_cleaning();
    ASSERT_NE(twitch, nullptr);
    ASSERT_NE(youtube, nullptr);
  }

  void TearDown() override {
    window.reset();
    app.reset();
  }

  void add_voice(const std::string& name) {
    const fs::path path = scratch.path() / (name + ".wav");
    save_wav(path, std::vector<float>(16000, 0.1f), 16000);
    voices::add_voice(name, path);
  }

  ViewerVoicesWindow* open_viewers(ChatCleaningSection* section) {
    section->viewer_voices_button()->click();
    pump();
    return window->viewer_voices_window();
  }

  // The rows of the window's list: login, spoken name, voice menu.
  struct Row {
    QString login;
    QLineEdit* nick;
    QComboBox* voice;
  };
  static std::vector<Row> rows_of(ViewerVoicesWindow* viewers) {
    std::vector<Row> rows;
    QWidget* list = viewers->findChild<QScrollArea*>("viewer_list")->widget();
    const auto logins = list->findChildren<QLabel*>("viewer_login");
    const auto nicks = list->findChildren<QLineEdit*>("viewer_nick");
    const auto menus = list->findChildren<QComboBox*>("viewer_voice");
    for (qsizetype i = 0; i < logins.size(); ++i)
      rows.push_back({logins[i]->text(), nicks[i], menus[i]});
    return rows;
  }

  testing::ScopedDataHome home;
  testing::ScopedEnv no_server{"LIRRA_VOXCPM_SERVER_BIN", std::nullopt};
  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();
  TempDir scratch;
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<MainWindow> window;
  ChatCleaningSection* twitch = nullptr;
  ChatCleaningSection* youtube = nullptr;
};

TEST_F(ChatCleaningUi, EachServiceStoresItsOwnRulesAndBothShowTheSharedSwitches) {
  open();
  // On by default, the bots listed.
  for (Switch* rule : {twitch->emotes_switch(), twitch->commands_switch(), twitch->repeats_switch(),
                       twitch->mentions_switch()}) {
    EXPECT_TRUE(rule->isChecked()) << rule->text().toStdString();
  }
  EXPECT_EQ(twitch->link_word_entry()->text(), "link");
  EXPECT_TRUE(youtube->ignored_entry()->toPlainText().startsWith("nightbot\nstreamelements\n"));
  EXPECT_FALSE(twitch->auto_voice_switch()->isChecked());

  twitch->emotes_switch()->click();
  youtube->mentions_switch()->click();
  EXPECT_EQ(settings::get("twitch_chat_skip_emotes"), false);
  EXPECT_EQ(settings::get("youtube_chat_skip_emotes"), true);
  EXPECT_EQ(settings::get("youtube_chat_read_mentions_as_names"), false);
  EXPECT_FALSE(app->chat_rules("twitch").skip_emotes);
  EXPECT_TRUE(app->chat_rules("twitch").mentions_as_names);

  twitch->link_word_entry()->setFocus();
  twitch->link_word_entry()->setText("  ");
  QTest::keyClick(twitch->link_word_entry(), Qt::Key_Return);
  EXPECT_EQ(settings::get("twitch_chat_link_word"), "");
  EXPECT_EQ(twitch->link_word_entry()->text(), "");

  // The ignored list is stored as typed, and shown as stored once the field is left.
  QPlainTextEdit* ignored = twitch->ignored_entry();
  ignored->setFocus();
  pump();
  ignored->setPlainText("Nightbot\n\n@Troll_1 \nnightbot");
  twitch->link_word_entry()->setFocus();
  pump();
  EXPECT_EQ(settings::get("twitch_chat_ignored_users"), "nightbot\ntroll_1");
  EXPECT_EQ(ignored->toPlainText(), "nightbot\ntroll_1");
  EXPECT_EQ(app->chat_rules("twitch").ignored_users,
            (std::vector<std::string>{"nightbot", "troll_1"}));

  // The viewer-voice switches are one setting each, shown on both tabs.
  youtube->auto_voice_switch()->click();
  twitch->voice_command_switch()->click();
  EXPECT_TRUE(twitch->auto_voice_switch()->isChecked());
  EXPECT_TRUE(youtube->voice_command_switch()->isChecked());
  EXPECT_EQ(settings::get("viewer_voice_auto"), true);
  EXPECT_EQ(settings::get("viewer_voice_command"), true);
}

TEST_F(ChatCleaningUi, ViewerVoicesWindowEditsTheStoreAndFollowsTheLibrary) {
  add_voice("Alto");
  viewer_voices::set_voice("zed", "Deleted one");
  open();
  ViewerVoicesWindow* viewers = open_viewers(youtube);
  ASSERT_NE(viewers, nullptr);
  EXPECT_TRUE(viewers->isWindow());
  EXPECT_EQ(viewers->windowTitle(), "Viewer voices");
  EXPECT_EQ(open_viewers(twitch), viewers) << "a second click opens no second window";

  // The menu offers the Speak tab's voice, Random and the library.
  QComboBox* menu = viewers->voice_menu();
  EXPECT_EQ(menu->itemText(0), ViewerVoicesWindow::TAB_VOICE);
  EXPECT_NE(menu->findText("Random"), -1);
  EXPECT_NE(menu->findText("Alto"), -1);
  // A stored voice that is gone is shown as missing.
  auto rows = rows_of(viewers);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].voice->currentText(), "Deleted one (missing)");

  // Nothing chosen: nothing stored.
  viewers->login_entry()->setText("Gh0st");
  viewers->add_from_entries();
  EXPECT_FALSE(viewer_voices::find("gh0st"));
  EXPECT_EQ(viewers->status()->text(), "Choose a voice or type a spoken name for gh0st.");

  viewers->nick_entry()->setText("Ghost");
  menu->setCurrentIndex(menu->findText("Alto"));
  QTest::keyClick(viewers->login_entry(), Qt::Key_Return);
  EXPECT_EQ(viewer_voices::find("gh0st"), (viewer_voices::ViewerEntry{"gh0st", "Alto", "Ghost"}));
  EXPECT_TRUE(viewers->login_entry()->text().isEmpty());
  rows = rows_of(viewers);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].login, "gh0st");
  EXPECT_EQ(rows[1].voice->currentText(), "Alto");

  // A row's voice and spoken name change in place.
  rows[1].voice->setCurrentIndex(rows[1].voice->findText("Random"));
  emit rows[1].voice->activated(rows[1].voice->currentIndex());
  EXPECT_EQ(viewer_voices::find("gh0st")->voice, "Random");
  rows = rows_of(viewers);
  rows[1].nick->setFocus();
  rows[1].nick->selectAll();
  QTest::keyClicks(rows[1].nick, "Spooky");
  QTest::keyClick(rows[1].nick, Qt::Key_Return);
  EXPECT_EQ(viewer_voices::find("gh0st")->nick, "Spooky");

  // A voice added to the library appears in every menu.
  add_voice("Bass");
  app->_on_library_change();
  pump();
  EXPECT_NE(viewers->voice_menu()->findText("Bass"), -1);
  EXPECT_NE(rows_of(viewers)[0].voice->findText("Bass"), -1);

  // Remove takes the row and the entry.
  QWidget* list = viewers->findChild<QScrollArea*>("viewer_list")->widget();
  list->findChildren<QPushButton*>().front()->click();
  pump();
  EXPECT_FALSE(viewer_voices::find("zed"));
  EXPECT_EQ(rows_of(viewers).size(), 1u);
}

}  // namespace
}  // namespace lirra
