#include "ui/window_placement.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace lirra::placement {

QRect fit_inside(const QRect& wanted, const QRect& area, const QSize& minimum) {
  if (area.isEmpty()) return wanted;
  // The room for the client area once the window manager's frame is around it.
  const QRect room = area.adjusted(FRAME, TITLE_BAR, -FRAME, -FRAME);
  const QSize size(std::max(std::min(wanted.width(), room.width()), minimum.width()),
                   std::max(std::min(wanted.height(), room.height()), minimum.height()));
  // Inside on the right and bottom first, then on the left and top, so that a window larger
  // than the area keeps its title bar and left edge reachable.
  const int x = std::max(std::min(wanted.x(), room.right() + 1 - size.width()), room.left());
  const int y = std::max(std::min(wanted.y(), room.bottom() + 1 - size.height()), room.top());
  return {QPoint(x, y), size};
}

QRect screen_area_at(const QPoint& point) {
  QScreen* screen = QGuiApplication::screenAt(point);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

void place_over(QWidget* window, QWidget* owner) {
  if (!window || !owner) return;
  QWidget* top = owner->window();
  window->winId();  // creates the native window so that it can name its owner
  if (window->windowHandle() && top->windowHandle()) {
    window->windowHandle()->setTransientParent(top->windowHandle());
  }
  // A dialog centres itself over its parent as it shows, on the screen, at its final size.
  if (qobject_cast<QDialog*>(window)) return;
  const QRect over = top->geometry();
  const QRect area = screen_area_at(over.center());
  QRect wanted(QPoint(0, 0), window->size());
  wanted.moveCenter(over.center());
  // setGeometry places the client area, as geometry() reports it; move() would place the frame.
  window->setGeometry(fit_inside(wanted, area, window->minimumSize()));
}

namespace {

class ContentSize : public QObject {
 public:
  ContentSize(QWidget* window, QSize floor) : QObject(window), window_(window), floor_(floor) {
    window->installEventFilter(this);
    update();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ &&
        (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
      update();
    }
    return false;
  }

 private:
  void update() {
    QLayout* layout = window_->layout();
    if (!layout) return;
    QSize needed = layout->totalMinimumSize().expandedTo(floor_);
    if (layout->hasHeightForWidth()) {
      const int width = std::max(window_->width(), needed.width());
      needed.setHeight(std::max(needed.height(), layout->totalMinimumHeightForWidth(width)));
    }
    if (needed != window_->minimumSize()) window_->setMinimumSize(needed);
  }

  QWidget* window_;
  QSize floor_;
};

}  // namespace

void keep_content_size(QWidget* window, QSize floor) {
  new ContentSize(window, floor);  // owned by the window
}

void fit_list_width(QScrollArea* list) {
  QWidget* content = list->widget();
  if (!content) return;
  content->ensurePolished();  // the style's paddings are part of what the rows need
  const int bar = list->verticalScrollBar()->sizeHint().width();
  list->setMinimumWidth(content->minimumSizeHint().width() + bar + 2 * list->frameWidth());
}

}  // namespace lirra::placement
