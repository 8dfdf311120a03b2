#include "ui/elided_label.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace lirra {

namespace {
// However long the text, the label asks for no more than this.
constexpr int MAX_HINT = 600;
}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setToolTip(text);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::set_text(const QString& text) {
  setText(text);
  setToolTip(text);
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  const int text_w = std::min(fontMetrics().horizontalAdvance(text()), MAX_HINT);
  return {text_w + m.left() + m.right(), fontMetrics().height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QSize hint = sizeHint();
  const QMargins m = contentsMargins();
  const int room = fontMetrics().averageCharWidth() * MIN_CHARS + m.left() + m.right();
  return {std::min(hint.width(), room), hint.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect room = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width());
  style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(),
                        shown, foregroundRole());
}

}  // namespace lirra
