#include "ui/switch_button.h"

#include <QEnterEvent>
#include <QPainter>

#include "ui/theme.h"

namespace lirra {

Switch::Switch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  setText(text);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

QSize Switch::sizeHint() const {
  const QFontMetrics fm(font());
  const int text_w = text().isEmpty() ? 0 : GAP + fm.horizontalAdvance(text());
  return {TRACK_W + text_w + 2, std::max(TRACK_H, fm.height()) + 6};
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal y = (height() - TRACK_H) / 2.0;
  const QRectF track(1, y, TRACK_W, TRACK_H);
  QColor track_fill = theme::color(isChecked() ? theme::IRIS : theme::SURFACE_HI);
  QColor knob = theme::color(hover_ ? theme::SWITCH_KNOB_HOVER : theme::SWITCH_KNOB);
  QColor text_color = theme::color(theme::TEXT);
  if (!isEnabled()) {
    track_fill.setAlphaF(0.5f);
    knob.setAlphaF(0.5f);
    text_color = theme::color(theme::MUTED);
  }
  p.setPen(Qt::NoPen);
  p.setBrush(track_fill);
  p.drawRoundedRect(track, TRACK_H / 2.0, TRACK_H / 2.0);
  const qreal d = TRACK_H - 6;
  const qreal knob_x = isChecked() ? track.right() - 3 - d : track.left() + 3;
  p.setBrush(knob);
  p.drawEllipse(QRectF(knob_x, y + 3, d, d));
  if (hasFocus()) {
    p.setPen(QPen(theme::color(theme::IRIS_HI), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), TRACK_H / 2.0 + 1, TRACK_H / 2.0 + 1);
  }
  if (!text().isEmpty()) {
    p.setPen(text_color);
    const QRectF text_rect(track.right() + GAP, 0, width() - track.right() - GAP, height());
    p.drawText(text_rect, Qt::AlignVCenter | Qt::AlignLeft, text());
  }
}

void Switch::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void Switch::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

}  // namespace lirra
