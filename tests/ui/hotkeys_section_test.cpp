// The Settings tab's "Global hotkeys" section in the real window (offscreen), with the real
// application object and a hotkey manager grabbing chords on a private X server (Xvfb).

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "core/lirra_app.h"
#include "open_window.h"
#include "store/settings.h"
#include "test_env.h"
#include "ui/bottom_bar.h"
#include "ui/hotkey_capture.h"
#include "ui/hotkeys_section.h"
#include "ui/main_window.h"
#include "ui/status_area.h"
#include "ui/ui_post.h"
#include "ui_test_util.h"

// Last: Xlib's macros clash with Qt's names.
#include "e2e/x11_session.h"

namespace lirra {
namespace {

class HotkeysSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    testing::open_window(app, window, dialogs);
    section = window->hotkeys_section();
  }
  void TearDown() override {
    window.reset();
    app.reset();
  }

  // Types into a row as the user does, and presses Return.
  void type_row(const std::string& key, const QString& text) {
    QLineEdit* entry = section->entry(key);
    entry->setFocus();
    entry->selectAll();
    QTest::keyClick(entry, Qt::Key_Backspace);
    QTest::keyClicks(entry, text);
    QTest::keyClick(entry, Qt::Key_Return);
  }

  // Clicks a row's Record button; `keys` runs against the dialog once it is open.
  void record(const std::string& key, std::function<void(HotkeyCapture*)> keys) {
    QTimer::singleShot(50, [keys] {
      auto* dialog = qobject_cast<HotkeyCapture*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr) << "the recording dialog is not open";
      keys(dialog);
    });
    section->record_button(key)->click();
  }

  QString status() const { return section->status_label()->text(); }
  QString tts_button() const { return window->bottom_bar()->tts_toggle_btn()->text(); }

  testing::XvfbSession x{testing::XvfbSession::Keys::fkeys_to_clients};
  testing::ScopedEnv display{"DISPLAY", x.display()};
  testing::ScopedDataHome home;
  testing::ScopedEnv no_server{"LIRRA_VOXCPM_SERVER_BIN", std::nullopt};
  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<MainWindow> window;
  HotkeysSection* section = nullptr;
};

TEST_F(HotkeysSectionTest, RecordingGivesTheCanonicalComboWhateverTheModifierOrder) {
  QString after_modifiers;
  QString title;
  record("hotkey_read_chat", [&](HotkeyCapture* dialog) {
    title = dialog->windowTitle();
    QTest::keyPress(dialog, Qt::Key_Shift);
    QTest::keyPress(dialog, Qt::Key_Control, Qt::ShiftModifier);
    after_modifiers = dialog->prompt()->text();
    QTest::keyPress(dialog, Qt::Key_F9, Qt::ShiftModifier | Qt::ControlModifier);
  });
  EXPECT_EQ(title, "Set hotkey");
  EXPECT_EQ(after_modifiers, "ctrl + shift + ...");
  EXPECT_EQ(section->entry("hotkey_read_chat")->text(), "ctrl+shift+f9");
  EXPECT_EQ(settings::get_text("hotkey_read_chat"), "ctrl+shift+f9");

  // A bare key and an unbindable key only change the prompt; Escape cancels.
  QString bare, punctuation;
  record("hotkey_read_chat", [&](HotkeyCapture* dialog) {
    QTest::keyPress(dialog, Qt::Key_F9);
    bare = dialog->prompt()->text();
    QTest::keyPress(dialog, Qt::Key_Alt);
    QTest::keyRelease(dialog, Qt::Key_Alt);
    QTest::keyPress(dialog, Qt::Key_F9);
    QTest::keyPress(dialog, Qt::Key_Alt);
    QTest::keyPress(dialog, Qt::Key_Semicolon, Qt::AltModifier);
    punctuation = dialog->prompt()->text();
    QTest::keyPress(dialog, Qt::Key_Escape);
  });
  EXPECT_EQ(bare, "Hold Ctrl / Alt / Shift, then a key");
  EXPECT_EQ(punctuation, "Use a letter, number, F1-F24, or a named key");
  EXPECT_EQ(section->entry("hotkey_read_chat")->text(), "ctrl+shift+f9");
}

// A macro pad's F13..F24 reach Qt under other keysyms; their X keycodes name them.
TEST(HotkeyCaptureKeys, F13ToF24AreKnownByTheirX11Keycodes) {
  const std::pair<quint32, const char*> cases[] = {
      {191, "F13"}, {197, "F19"}, {202, "F24"}, {190, ""}, {203, ""}, {0, ""}, {74, ""}};
  for (const auto& [code, name] : cases) EXPECT_EQ(x11_fkey_name(code), name) << code;
}

TEST_F(HotkeysSectionTest, TypedRowsAreCheckedBeforeAnythingIsStored) {
  section->enable_box()->click();
  EXPECT_EQ(status(), "Active (4 hotkeys).");

  type_row("hotkey_toggle_tts", "f9");
  EXPECT_EQ(status(), "Invalid hotkey: hotkey 'f9' needs a modifier (ctrl / alt / shift / win)");
  EXPECT_EQ(section->entry("hotkey_toggle_tts")->text(), "ctrl+shift+f8");
  EXPECT_TRUE(settings::get("hotkey_toggle_tts").is_null());

  type_row("hotkey_read_chat", "Shift+Ctrl+F9");
  const QString duplicate = "Some hotkeys didn't register (duplicate: Shift+Ctrl+F9).";
  EXPECT_EQ(status(), duplicate);
  EXPECT_EQ(window->status_area()->status()->text(), duplicate);

  section->clear_button("hotkey_read_chat")->click();
  EXPECT_EQ(section->entry("hotkey_read_chat")->text(), "");
  EXPECT_EQ(status(), "Active (4 hotkeys).");
}

TEST_F(HotkeysSectionTest, ApplyRebuildsTheManagerAndTheMuteChordFlipsTheBottomBar) {
  const auto press_and_wait = [&](const std::string& chord, const QString& expected) {
    x.xdotool({"key", chord});
    return QTest::qWaitFor([&] { return tts_button() == expected; }, 15000);
  };
  ASSERT_EQ(tts_button(), "TTS: On");
  section->enable_box()->click();
  ASSERT_TRUE(press_and_wait("ctrl+shift+F8", "TTS: Muted"));

  // Another chord for the mute: the new one acts and the old one is released.
  type_row("hotkey_toggle_tts", "ctrl+alt+f7");
  EXPECT_EQ(status(), "Active (4 hotkeys).");
  x.xdotool({"key", "ctrl+shift+F8"});
  ASSERT_TRUE(press_and_wait("ctrl+alt+F7", "TTS: On"));
  EXPECT_TRUE(app->tts_enabled());

  section->enable_box()->click();
  EXPECT_EQ(status(), "Global hotkeys off.");
  x.xdotool({"key", "ctrl+alt+F7"});
  QTest::qWait(300);
  EXPECT_EQ(tts_button(), "TTS: On");
}

}  // namespace
}  // namespace lirra
