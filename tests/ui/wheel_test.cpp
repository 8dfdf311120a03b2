// The mouse wheel over a settings page scrolls the page: it changes no drop-down, slider or spin
// box (and so no setting) unless that control has the keyboard focus.

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "audit_scene.h"
#include "layout_audit.h"
#include "store/settings.h"
#include "ui/overlay_tab.h"
#include "ui/scroll_page.h"
#include "ui/settings_tab.h"
#include "ui/stream_tab.h"
#include "ui/twitch_tab.h"
#include "ui/youtube_tab.h"

namespace lirra {
namespace {

using testing::AuditScene;
using testing::object_path;
using testing::pump;

bool is_value_control(QWidget* w) {
  if (qobject_cast<QScrollBar*>(w)) return false;
  return qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w) ||
         qobject_cast<QAbstractSpinBox*>(w);
}

int value_of(QWidget* w) {
  if (auto* menu = qobject_cast<QComboBox*>(w)) return menu->currentIndex();
  if (auto* slider = qobject_cast<QAbstractSlider*>(w)) return slider->value();
  return qobject_cast<QAbstractSpinBox*>(w)->text().toInt();
}

// One notch of a real mouse wheel over the middle of `w`, delivered to the widget under it.
void wheel_over(QWidget* w, int notch) {
  const QPoint at = w->rect().center();
  QWidget* target = w->childAt(at) ? w->childAt(at) : w;
  const QPoint local = target->mapFrom(w, at);
  QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, 120 * notch),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &event);
  pump();
}

class WheelTest : public ::testing::Test {
 protected:
  // Every value control of a page, each scrolled into view, gets wheel notches both ways
  // without the focus: no value and no stored setting changes; the page scrolls instead.
  void expect_wheel_scrolls(ScrollPage* page) {
    window.tabs()->setCurrentWidget(page);
    pump();
    std::vector<QWidget*> controls;
    for (QWidget* w : page->widget()->findChildren<QWidget*>()) {
      if (w->isVisible() && is_value_control(w)) controls.push_back(w);
    }
    ASSERT_FALSE(controls.empty());
    window.setFocus();
    bool scrolled = false;
    for (QWidget* control : controls) {
      SCOPED_TRACE(object_path(control));
      ASSERT_FALSE(control->hasFocus());
      page->ensureWidgetVisible(control);
      pump();
      const int before = value_of(control);
      const Json stored = settings::load();
      const int scroll_before = page->verticalScrollBar()->value();
      wheel_over(control, -1);
      wheel_over(control, -1);
      scrolled = scrolled || page->verticalScrollBar()->value() != scroll_before;
      wheel_over(control, 1);
      EXPECT_EQ(value_of(control), before);
      EXPECT_EQ(settings::load(), stored);
      EXPECT_FALSE(control->hasFocus());
    }
    // The page is taller than the window: the wheel moved it.
    EXPECT_TRUE(scrolled || page->verticalScrollBar()->maximum() == 0);
  }

  AuditScene scene;
  MainWindow& window = scene.main();
};

TEST_F(WheelTest, SettingsPageScrollsInsteadOfChangingDeviceOrQuality) {
  expect_wheel_scrolls(window.settings_tab());
}

TEST_F(WheelTest, OverlayPageScrollsInsteadOfChangingOpacityOrFont) {
  expect_wheel_scrolls(window.overlay_page());
}

TEST_F(WheelTest, StreamPagesScrollInsteadOfChangingSoundMenus) {
  expect_wheel_scrolls(window.twitch_page());
  expect_wheel_scrolls(window.youtube_page());
}

// Clicked or tabbed into, a control takes the wheel as usual.
TEST_F(WheelTest, AFocusedControlTakesTheWheel) {
  window.tabs()->setCurrentWidget(window.overlay_page());
  pump();
  auto* opacity = qobject_cast<QSlider*>(window.overlay_tab()->control("bg_opacity"));
  ASSERT_NE(opacity, nullptr);
  opacity->setValue(50);
  opacity->setFocus();
  pump();
  wheel_over(opacity, 1);
  EXPECT_NE(opacity->value(), 50);
  EXPECT_EQ(settings::get_text("overlay_bg_opacity"), std::to_string(opacity->value()));

  window.tabs()->setCurrentWidget(window.twitch_page());
  pump();
  QComboBox* notify = window.twitch_tab()->notify_menu("chat");
  ASSERT_GT(notify->count(), 1);
  notify->setCurrentIndex(0);
  notify->setFocus();
  pump();
  wheel_over(notify, -1);
  EXPECT_EQ(notify->currentIndex(), 1);
  EXPECT_EQ(settings::get_text("twitch_notify_sound_chat"), notify->currentText().toStdString());
}

}  // namespace
}  // namespace lirra
