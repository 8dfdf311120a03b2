#include "ui/flow_layout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <vector>

#include "ui/theme.h"

namespace lirra {

FlowLayout::FlowLayout(QWidget* parent, int h_spacing, int v_spacing)
    : QLayout(parent), h_spacing_(h_spacing), v_spacing_(v_spacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::h_spacing() const {
  return h_spacing_ >= 0 ? h_spacing_ : theme::SPACING;
}

int FlowLayout::v_spacing() const {
  return v_spacing_ >= 0 ? v_spacing_ : theme::SPACING;
}

int FlowLayout::heightForWidth(int width) const {
  return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
  // The widest single item: every other one can move to a line of its own.
  QSize size;
  for (const QLayoutItem* item : items_) {
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  }
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  // Everything on one line.
  int width = 0;
  int height = 0;
  int shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    width += hint.width();
    height = std::max(height, hint.height());
    ++shown;
  }
  if (shown > 1) width += (shown - 1) * h_spacing();
  const QMargins m = contentsMargins();
  return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  struct Placed {
    QLayoutItem* item;
    QSize size;
    int x;
  };
  std::vector<std::vector<Placed>> lines(1);
  int x = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize size = item->sizeHint()
                           .boundedTo(QSize(area.width(), QWIDGETSIZE_MAX))
                           .expandedTo(item->minimumSize());
    if (x > 0 && x + size.width() > area.width()) {
      lines.emplace_back();
      x = 0;
    }
    lines.back().push_back({item, size, x});
    x += size.width() + h_spacing();
  }
  int y = area.top();
  int used = 0;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    int line_h = 0;
    for (const Placed& p : line) line_h = std::max(line_h, p.size.height());
    if (apply) {
      for (const Placed& p : line) {
        const QRect at(area.left() + p.x, y + (line_h - p.size.height()) / 2, p.size.width(),
                       p.size.height());
        const QWidget* host = parentWidget();
        const Qt::LayoutDirection dir = host ? host->layoutDirection() : Qt::LeftToRight;
        p.item->setGeometry(QStyle::visualRect(dir, area, at));
      }
    }
    used += (used > 0 ? v_spacing() : 0) + line_h;
    y += line_h + v_spacing();
  }
  const QMargins m = contentsMargins();
  return used + m.top() + m.bottom();
}

}  // namespace lirra
