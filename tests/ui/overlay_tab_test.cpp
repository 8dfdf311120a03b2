// The Overlay tab in the real window over the real application object and overlay server.

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/lirra_app.h"
#include "open_window.h"
#include "overlay/overlay_server.h"
#include "overlay/port_holder.h"
#include "overlay/raw_client.h"
#include "store/settings.h"
#include "test_env.h"
#include "ui/main_window.h"
#include "ui/overlay_tab.h"
#include "ui/segmented_button.h"
#include "ui/status_area.h"
#include "ui/switch_button.h"
#include "ui/ui_post.h"
#include "ui_test_util.h"

namespace lirra {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class OverlayTabTest : public ::testing::Test {
 protected:
  void open() {
    testing::open_window(app, window, dialogs);
    tab = window->overlay_tab();
    ASSERT_NE(tab, nullptr);
  }
  void TearDown() override {
    window.reset();
    app.reset();
  }

  std::string stored(const std::string& key) { return settings::get_text(key, "<absent>"); }
  QString status() const { return window->status_area()->status()->text(); }
  template <class T>
  T* control(const std::string& key) {
    auto* widget = qobject_cast<T*>(tab->control(key));
    EXPECT_NE(widget, nullptr) << key;
    return widget;
  }
  void type_into(const std::string& key, const QString& text) {
    auto* field = control<QLineEdit>(key);
    field->setText(text);
    emit field->editingFinished();
  }

  testing::ScopedDataHome home;
  testing::ScopedEnv no_server{"LIRRA_VOXCPM_SERVER_BIN", std::nullopt};
  std::shared_ptr<testing::ScriptedDialogs> dialogs = std::make_shared<testing::ScriptedDialogs>();
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<MainWindow> window;
  OverlayTab* tab = nullptr;
};

TEST_F(OverlayTabTest, SwitchingOnSkipsTakenPortsAndKeepsTheConfiguredOne) {
  const testing::PortHolder taken(2);
  ASSERT_TRUE(taken.ok());
  settings::set("overlay_port", taken.first());
  open();
  EXPECT_FALSE(tab->enable_switch()->isChecked());
  EXPECT_EQ(tab->address_label()->text(), "Off. Enable to show a karaoke caption in OBS.");
  EXPECT_FALSE(tab->copy_button()->isEnabled());
  EXPECT_FALSE(tab->preview_button()->isEnabled());

  tab->enable_switch()->click();
  ASSERT_TRUE(app->overlay_live());
  const int port = app->overlay_server().port();
  EXPECT_GE(port, taken.first() + 2);
  EXPECT_EQ(stored("overlay_port"), std::to_string(taken.first()));
  EXPECT_EQ(stored("overlay_enabled"), "True");
  const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
  EXPECT_EQ(tab->address_label()->text(), "OBS Browser Source URL:  " + url);
  EXPECT_TRUE(tab->copy_button()->isEnabled());

  tab->copy_button()->click();
  EXPECT_EQ(QApplication::clipboard()->text(), url);
  EXPECT_EQ(status(), "Overlay URL copied: " + url);
  tab->preview_button()->click();
  EXPECT_EQ(dialogs->urls, std::vector<std::string>{url.toStdString()});
  EXPECT_EQ(testing::request(port, "GET", "/").status, 200);

  tab->enable_switch()->click();
  EXPECT_FALSE(app->overlay_server().running());
  EXPECT_EQ(stored("overlay_enabled"), "False");
  EXPECT_EQ(tab->address_label()->text(), "Off. Enable to show a karaoke caption in OBS.");
  EXPECT_FALSE(tab->preview_button()->isEnabled());
}

TEST_F(OverlayTabTest, AllPortsTakenLeavesTheSwitchOffWithTheReason) {
  const testing::PortHolder taken(overlay::PORT_ATTEMPTS);
  ASSERT_TRUE(taken.ok());
  settings::set("overlay_port", taken.first());
  open();
  tab->enable_switch()->click();
  EXPECT_FALSE(tab->enable_switch()->isChecked());
  EXPECT_FALSE(app->overlay_live());
  EXPECT_TRUE(status().startsWith("Overlay could not start: ")) << status().toStdString();
  EXPECT_GT(status().size(), QString("Overlay could not start: ").size());
  EXPECT_EQ(stored("overlay_port"), std::to_string(taken.first()));
}

TEST_F(OverlayTabTest, AStoredSwitchStartsTheServerWithTheWindow) {
  int base = 0;
  {
    const testing::PortHolder probe(overlay::PORT_ATTEMPTS);
    base = probe.first();
  }
  settings::set("overlay_enabled", true);
  settings::set("overlay_port", base);
  settings::set("overlay_rows", "3");
  open();
  EXPECT_TRUE(tab->enable_switch()->isChecked());
  EXPECT_TRUE(app->overlay_live());
  EXPECT_TRUE(
      tab->address_label()->text().startsWith("OBS Browser Source URL:  http://127.0.0.1:"));
  EXPECT_EQ(control<SegmentedButton>("rows")->value(), "3");
  EXPECT_EQ(app->overlay_server().style()["rows"], "3");
}

TEST_F(OverlayTabTest, EntriesShowWhatTookEffect) {
  open();
  struct Typed {
    const char* key;
    const char* typed;
    const char* kept;
    const char* shown;
  };
  const Typed cases[] = {
      {"font_px", "500", "400", "400"},       {"font_px", "abc", "0", ""},
      {"font_px", "48", "48", "48"},          {"font_px", "", "0", ""},
      {"hold_seconds", "20", "15.0", "15.0"}, {"hold_seconds", "x", "2.5", "2.5"},
      {"fade_seconds", "1", "1.0", "1.0"},    {"tail_seconds", "0.1234", "0.123", "0.123"},
  };
  for (const Typed& c : cases) {
    type_into(c.key, c.typed);
    EXPECT_EQ(stored(std::string("overlay_") + c.key), c.kept) << c.key << " " << c.typed;
    EXPECT_EQ(control<QLineEdit>(c.key)->text(), c.shown) << c.key << " " << c.typed;
  }
}

TEST_F(OverlayTabTest, EveryKindOfControlStoresAndPushesItsValue) {
  open();
  tab->enable_switch()->click();
  ASSERT_TRUE(app->overlay_live());
  testing::EventStream page(app->overlay_server().port());
  ASSERT_TRUE(page.head());
  ASSERT_TRUE(eventually([&] { return app->overlay_server().client_count() == 1; }));
  const auto next_style = [&] {
    const auto message = page.next();
    return message ? parse_json(message->substr(6)).value_or(nullptr) : Json(nullptr);
  };

  for (auto* button : control<SegmentedButton>("position")->findChildren<QAbstractButton*>()) {
    if (button->text() == "Bottom") button->click();
  }
  EXPECT_EQ(stored("overlay_position"), "bottom");
  EXPECT_EQ(next_style()["align"], "flex-end");

  control<QSlider>("bg_opacity")->setValue(35);
  EXPECT_EQ(stored("overlay_bg_opacity"), "35");
  EXPECT_EQ(tab->findChild<QLabel*>("bg_opacity_readout")->text(), "35%");
  next_style();

  control<Switch>("bg_enabled")->click();
  EXPECT_EQ(stored("overlay_bg_enabled"), "on");
  EXPECT_EQ(next_style()["bg"], "rgba(0, 0, 0, 0.35)");

  auto* weight = control<QComboBox>("font_weight");
  EXPECT_EQ(weight->currentText(), "Extra bold");
  weight->setCurrentText("Black");
  emit weight->textActivated("Black");
  EXPECT_EQ(stored("overlay_font_weight"), "900");
  EXPECT_EQ(next_style()["weight"], "900");

  // A picked colour restyles the open page at once; a cancelled picker sends nothing.
  dialogs->colours = {QString("#123456"), std::nullopt};
  auto* highlight = control<QPushButton>("highlight_color");
  highlight->click();
  EXPECT_EQ(dialogs->asked.back(), "Highlighted-word color");
  EXPECT_EQ(stored("overlay_highlight_color"), "#123456");
  EXPECT_EQ(next_style()["hl"], "#123456");
  highlight->click();
  EXPECT_EQ(stored("overlay_highlight_color"), "#123456");
  app->overlay_server().clear();
  EXPECT_EQ(next_style()["type"], "stop");

  for (auto* button :
       tab->findChild<SegmentedButton*>("play_on")->findChildren<QAbstractButton*>()) {
    if (button->text() == "Both") button->click();
  }
  EXPECT_EQ(stored("audio_output"), "both");
  EXPECT_EQ(app->audio_output(), "both");
}

TEST_F(OverlayTabTest, AudioViaTheOverlayWaitsForTheOverlay) {
  open();
  for (auto* button :
       tab->findChild<SegmentedButton*>("play_on")->findChildren<QAbstractButton*>()) {
    if (button->text() == "Overlay") button->click();
  }
  EXPECT_EQ(stored("audio_output"), "overlay");
  EXPECT_EQ(status(), "Audio via overlay takes effect once the overlay is enabled.");
  EXPECT_EQ(app->_audio_targets().app, true);
}

}  // namespace
}  // namespace lirra
