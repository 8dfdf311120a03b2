#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

#include "audio/wav.h"
#include "base/files.h"
#include "core/lirra_app.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/voices.h"
#include "store/settings.h"
#include "test_env.h"
#include "ui/blocklist_window.h"
#include "ui/bottom_bar.h"
#include "ui/branding.h"
#include "ui/library_frame.h"
#include "ui/main_window.h"
#include "ui/overlay_tab.h"
#include "ui/scroll_page.h"
#include "ui/settings_tab.h"
#include "ui/speak_tab.h"
#include "ui/status_area.h"
#include "ui/theme.h"
#include "ui/ui_post.h"
#include "ui_test_util.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::fill_of;
using testing::same_rgb;

// The real application object (not started: no engine load) under the real window.
class MainWindowTest : public ::testing::Test {
 protected:
  void open() {
    LirraAppSeams seams;
    seams.post = make_qt_poster();
    seams.hard_exit = [this](int code) { exits.push_back(code); };
    app = std::make_unique<LirraApp>(std::move(seams));
    window = std::make_unique<MainWindow>(*app, dialogs);
    app->attach_view(window.get());
    window->show();
    testing::pump();
  }
  void TearDown() override {
    window.reset();
    app.reset();
  }

  testing::ScopedDataHome home;
  testing::ScopedEnv no_server{"LIRRA_VOXCPM_SERVER_BIN", std::nullopt};
  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<MainWindow> window;
  std::vector<int> exits;
};

TEST_F(MainWindowTest, WindowTabsAndRowsInTheirOrder) {
  open();
  EXPECT_EQ(window->windowTitle(), "Lirra 0.15.0");
  EXPECT_EQ(window->size(), QSize(720, 820));
  EXPECT_EQ(window->minimumSize(), QSize(600, 600));
  EXPECT_EQ(window->windowIcon().isNull(), !branding::icon_path().has_value());

  QTabWidget* tabs = window->tabs();
  ASSERT_EQ(tabs->count(), 6);
  const char* titles[] = {"Speak", "Library", "Twitch", "YouTube", "Overlay", "Settings"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tabs->tabText(i), titles[i]);
  EXPECT_EQ(tabs->widget(0), window->speak_tab());
  EXPECT_EQ(tabs->widget(1), window->library_frame());
  EXPECT_EQ(tabs->widget(2), window->twitch_page());
  EXPECT_EQ(tabs->widget(3), window->youtube_page());
  EXPECT_EQ(tabs->widget(4), window->overlay_page());
  EXPECT_EQ(tabs->widget(5), window->settings_tab());
  EXPECT_GT(window->twitch_page()->grid()->count(), 0);
  EXPECT_GT(window->youtube_page()->grid()->count(), 0);
  ASSERT_EQ(window->overlay_page()->grid()->count(), 1);
  EXPECT_EQ(window->overlay_page()->grid()->itemAtPosition(0, 0)->widget(),
            static_cast<QWidget*>(window->overlay_tab()));

  // Root rows: header, tabs (taking the spare height), bottom bar, status area.
  auto* root = qobject_cast<QGridLayout*>(window->layout());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->rowStretch(1), 1);
  const auto widget_in = [root](int row) {
    return root->itemAtPosition(row, 0)->layout()
               ? root->itemAtPosition(row, 0)->layout()->itemAt(0)->widget()
               : root->itemAtPosition(row, 0)->widget();
  };
  EXPECT_EQ(widget_in(0)->objectName(), "brand_header");
  EXPECT_EQ(widget_in(1), tabs);
  EXPECT_EQ(widget_in(2), window->bottom_bar());
  EXPECT_EQ(widget_in(3), window->status_area());
  EXPECT_NE(testing::find_by_text<QLabel>(window.get(), "lirra"), nullptr);
  EXPECT_NE(testing::find_by_text<QLabel>(window.get(), "  on-device text-to-speech"), nullptr);

  EXPECT_EQ(window->speak_tab()->textbox()->toPlainText(),
            QString::fromUtf8("Hei! Kirjoita t\u00e4h\u00e4n teksti\u00e4."));
  EXPECT_EQ(window->speak_tab()->speak_btn()->text(), "Speak");
  EXPECT_EQ(window->speak_tab()->save_btn()->text(), "Save WAV");
  EXPECT_EQ(window->bottom_bar()->skip_btn()->text(), "Skip");
  EXPECT_FALSE(window->status_area()->update_banner()->isVisible());
  EXPECT_TRUE(window->status_area()->update_banner()->text().isEmpty());
  EXPECT_EQ(window->status_area()->progress()->value(), 0);
  EXPECT_TRUE(window->status_area()->determinate());
}

TEST_F(MainWindowTest, BusyDisablesExactlyTheSynthesisAndEngineControls) {
  open();
  EXPECT_EQ(window->status_area()->status()->text(), "Preparing...");
  EXPECT_EQ(window->settings_tab()->speed_menu(), nullptr);  // no voxcpm-server here
  SpeakTab* speak = window->speak_tab();
  SettingsTab* settings = window->settings_tab();
  const std::vector<QWidget*> engine_controls{speak->speak_btn(),       speak->save_btn(),
                                              speak->voice(),           settings->device_menu(),
                                              settings->quality_menu(), settings->synth_menu()};
  const std::vector<QWidget*> always_on{
      speak->textbox(),
      window->bottom_bar()->skip_btn(),
      window->bottom_bar()->tts_toggle_btn(),
      window->bottom_bar()->volume_slider(),
      settings->check_btn(),
      testing::find_by_text<QPushButton>(settings, QString::fromUtf8("Blocked words\u2026")),
      window->library_frame()->findChild<QPushButton*>("add_voices"),
  };
  for (QWidget* w : engine_controls) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  for (QWidget* w : always_on) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  window->set_busy(false);
  for (QWidget* w : engine_controls) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

TEST_F(MainWindowTest, SpeedMenuAppearsWhenTheServerProgramIsThere) {
  TempDir bin;
  write_file_atomic(bin.path() / "voxcpm-server", "#!/bin/sh\n");
  testing::ScopedEnv server("LIRRA_VOXCPM_SERVER_BIN", (bin.path() / "voxcpm-server").string());
  settings::set("tts_backend", "server");
  settings::set("device", "mps");
  settings::set("gguf_quant", "q4_k");
  open();
  ASSERT_NE(window->settings_tab()->speed_menu(), nullptr);
  EXPECT_EQ(window->settings_tab()->speed_menu()->currentText(), "Fast");
  EXPECT_FALSE(window->settings_tab()->speed_menu()->isEnabled());  // busy until loaded
  EXPECT_EQ(window->settings_tab()->device_menu()->currentText(), "GPU");
  EXPECT_EQ(window->settings_tab()->quality_menu()->currentText(), "Light");
}

TEST_F(MainWindowTest, VolumeShowsAndStoresThePercentage) {
  settings::set("tts_volume", 0.5);
  open();
  QSlider* slider = window->bottom_bar()->volume_slider();
  EXPECT_EQ(slider->value(), 50);
  EXPECT_EQ(window->bottom_bar()->volume_pct()->text(), "50%");
  slider->setSliderDown(true);
  slider->setValue(73);
  EXPECT_EQ(window->bottom_bar()->volume_pct()->text(), "73%");
  EXPECT_DOUBLE_EQ(app->volume(), 0.73);
  EXPECT_DOUBLE_EQ(settings::get_number("tts_volume", 0), 0.5);  // stored on release
  slider->setSliderDown(false);
  EXPECT_DOUBLE_EQ(settings::get_number("tts_volume", 0), 0.73);
}

TEST_F(MainWindowTest, StatusLineWrapsWithTheWindowWidth) {
  open();
  StatusArea* status = window->status_area();
  EXPECT_EQ(status->wrap_width(), 680);  // the window's first resize: 720 - 40
  window->resize(1000, 820);
  testing::pump();
  EXPECT_EQ(status->wrap_width(), 960);
  EXPECT_EQ(status->status()->maximumWidth(), 960);
  window->resize(640, 820);
  testing::pump();
  EXPECT_EQ(status->wrap_width(), 600);
  status->fit_wrap(250);  // narrower than the window allows: never below 240
  EXPECT_EQ(status->wrap_width(), 240);
  status->fit_wrap(1);  // ignored
  EXPECT_EQ(status->wrap_width(), 240);
  window->set_status(std::string(400, 'x'));
  EXPECT_TRUE(status->status()->wordWrap());
}

TEST_F(MainWindowTest, TtsButtonShowsTheMuteWithItsColour) {
  open();
  QPushButton* button = window->bottom_bar()->tts_toggle_btn();
  EXPECT_EQ(button->text(), "TTS: On");
  EXPECT_TRUE(same_rgb(fill_of(button), theme::color(theme::IRIS)))
      << fill_of(button).name().toStdString();
  QTest::mouseClick(button, Qt::LeftButton);
  testing::pump();
  EXPECT_EQ(button->text(), "TTS: Muted");
  EXPECT_TRUE(same_rgb(fill_of(button), theme::color(theme::DANGER_DIM)))
      << fill_of(button).name().toStdString();
  EXPECT_FALSE(settings::get_bool("tts_enabled", true));
  QTest::mouseClick(button, Qt::LeftButton);
  testing::pump();
  EXPECT_EQ(button->text(), "TTS: On");
  EXPECT_TRUE(settings::get_bool("tts_enabled", false));
}

TEST_F(MainWindowTest, StoredMuteStartsMuted) {
  settings::set("tts_enabled", false);
  open();
  EXPECT_EQ(window->bottom_bar()->tts_toggle_btn()->text(), "TTS: Muted");
}

TEST_F(MainWindowTest, ProgressBannerAndBlocklistWindow) {
  open();
  StatusArea* status = window->status_area();
  window->busy_bar(true);
  EXPECT_FALSE(status->determinate());
  EXPECT_TRUE(status->progress()->isVisible());
  EXPECT_EQ(status->progress()->maximum(), 0);
  window->set_progress(1.7);
  EXPECT_TRUE(status->determinate());
  EXPECT_EQ(status->progress()->value(), status->progress()->maximum());
  window->busy_bar(false);
  EXPECT_FALSE(status->progress()->isVisible());

  window->show_update_banner("Update 0.16.0 ready - click to restart & apply");
  EXPECT_TRUE(status->update_banner()->isVisible());
  EXPECT_EQ(status->update_banner()->text(), "Update 0.16.0 ready - click to restart & apply");
  QTest::mouseClick(status->update_banner(), Qt::LeftButton);  // nothing staged: nothing happens
  testing::pump();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(exits.empty());

  auto* blocked = testing::find_by_text<QPushButton>(window->settings_tab(),
                                                     QString::fromUtf8("Blocked words\u2026"));
  QTest::mouseClick(blocked, Qt::LeftButton);
  BlocklistWindow* first = window->blocklist_window();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  QTest::mouseClick(blocked, Qt::LeftButton);
  EXPECT_EQ(window->blocklist_window(), first);  // one instance, focused again
  EXPECT_EQ(window->findChildren<BlocklistWindow*>().size(), 1);

  window->tabs()->setCurrentIndex(5);
  window->open_library();
  EXPECT_EQ(window->tabs()->currentWidget(), window->library_frame());
}

bool inside_drop_down(const QWidget* w) {
  for (const QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
    if (qobject_cast<const QComboBox*>(up)) return true;
  }
  return false;
}

// Names as long as file names get: every row keeps all its controls inside its section at the
// default window size, and the name shows whole in its tooltip.
TEST_F(MainWindowTest, LongLibraryNamesLeaveEveryControlVisible) {
  const TempDir src;
  std::vector<float> samples(1600, 0.1f);
  const fs::path clip = save_wav(src.path() / "clip.wav", samples, 16000);
  write_file_atomic(src.path() / "clip.gif", "GIF89a");
  const std::string long_name(144, 'n');
  const std::string medium_name = std::string(28, 'a') + "-the-middle-" + std::string(20, 'z');
  for (const std::string& name : {long_name, medium_name}) {
    sounds::add_sound(name, clip);
    voices::add_voice(name, clip);
    media::add_media(name, src.path() / "clip.gif");
  }
  open();
  window->open_library();
  testing::pump();
  for (const char* list : {"voices_list", "sounds_list", "media_list"}) {
    SCOPED_TRACE(list);
    auto* scroll = window->library_frame()->findChild<QScrollArea*>(list);
    ASSERT_NE(scroll, nullptr);
    const QWidget* viewport = scroll->viewport();
    int controls = 0;
    for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
      // Rows and lines of rows are containers; their controls are checked one by one. What a
      // drop-down holds (its edit line, its closed popup list) is the drop-down's own.
      if (QLatin1String(w->metaObject()->className()) == "QWidget" || inside_drop_down(w)) continue;
      if (w->objectName() == "item_name") {
        const auto* label = qobject_cast<QLabel*>(w);
        EXPECT_EQ(label->toolTip(), label->text());
        EXPECT_GT(label->width(), 20);
        continue;
      }
      ++controls;
      EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
      const QRect inside(w->mapTo(viewport, QPoint(0, 0)), w->size());
      EXPECT_TRUE(viewport->rect().contains(inside))
          << w->objectName().toStdString() << " ends at " << inside.right() << " of "
          << viewport->width();
    }
    EXPECT_GE(controls, 8);
  }
}

TEST_F(MainWindowTest, ClosingEndsTheProcess) {
  open();
  window->close();
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace lirra
