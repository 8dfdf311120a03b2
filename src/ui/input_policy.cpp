#include "ui/input_policy.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QWheelEvent>

namespace lirra::input_policy {
namespace {

constexpr const char* POLICY_NAME = "lirra_input_policy";

bool is_value_control(const QObject* object) {
  if (qobject_cast<const QScrollBar*>(object)) return false;  // the page's own scrolling
  return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSlider*>(object) ||
         qobject_cast<const QAbstractSpinBox*>(object);
}

// The scroll bar of the nearest page around `widget` that can scroll that way, or null.
QScrollBar* page_bar(QWidget* widget, Qt::Orientation orientation) {
  for (QWidget* up = widget->parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(up);
    if (!area || !area->viewport()->isAncestorOf(widget)) continue;
    QScrollBar* bar =
        orientation == Qt::Vertical ? area->verticalScrollBar() : area->horizontalScrollBar();
    if (bar && bar->maximum() > bar->minimum()) return bar;
  }
  return nullptr;
}

// Hands a wheel event to the page behind an unfocused control.
void scroll_page_instead(QWidget* control, QWheelEvent* wheel) {
  const Qt::Orientation orientation =
      wheel->angleDelta().y() != 0 || wheel->pixelDelta().y() != 0 ? Qt::Vertical : Qt::Horizontal;
  QScrollBar* bar = page_bar(control, orientation);
  if (!bar) return;
  QWheelEvent copy(bar->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                   wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                   wheel->phase(), wheel->inverted(), wheel->source());
  QCoreApplication::sendEvent(bar, &copy);
}

class InputPolicy : public QObject {
 public:
  explicit InputPolicy(QObject* parent) : QObject(parent) { setObjectName(POLICY_NAME); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Wheel:
        if (is_value_control(watched)) {
          auto* control = static_cast<QWidget*>(watched);
          if (takes_wheel(control)) return false;
          scroll_page_instead(control, static_cast<QWheelEvent*>(event));
          return true;
        }
        return false;
      case QEvent::Paint:
        // Just before an unfocused entry is drawn: show the start of its text.
        if (auto* entry = qobject_cast<QLineEdit*>(watched)) {
          if (!entry->hasFocus() && entry->cursorPosition() != 0 && !entry->hasSelectedText()) {
            entry->setCursorPosition(0);
          }
        }
        return false;
      default:
        return false;
    }
  }
};

}  // namespace

bool takes_wheel(const QWidget* widget) {
  return widget->hasFocus();
}

void install(QApplication& app) {
  if (app.findChild<QObject*>(QString::fromLatin1(POLICY_NAME), Qt::FindDirectChildrenOnly)) {
    return;
  }
  app.installEventFilter(new InputPolicy(&app));  // owned by the application
}

}  // namespace lirra::input_policy
