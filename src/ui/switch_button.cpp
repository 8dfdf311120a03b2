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

int Switch::width_for(const QString& text, const QFont& font) {
  const QFontMetrics fm(font);
  return TRACK_W + (text.isEmpty() ? 0 : GAP + fm.horizontalAdvance(text)) + 2;
}

QSize Switch::sizeHint() const {
  return {width_for(text(), font()), std::max(TRACK_H, fontMetrics().height()) + 6};
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal y = (height() - TRACK_H) / 2.0;
  // Mirrored in a right-to-left layout: the track on the right, the label to its left.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF track(rtl ? width() - 1 - TRACK_W : 1, y, TRACK_W, TRACK_H);
  QColor track_fill = theme::color(isChecked() ? theme::IRIS : theme::SWITCH_TRACK_OFF);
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
  const bool knob_right = isChecked() != rtl;
  const qreal knob_x = knob_right ? track.right() - 3 - d : track.left() + 3;
  p.setBrush(knob);
  p.drawEllipse(QRectF(knob_x, y + 3, d, d));
  if (hasFocus()) {
    p.setPen(QPen(theme::color(theme::IRIS_HI), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), TRACK_H / 2.0 + 1, TRACK_H / 2.0 + 1);
  }
  if (!text().isEmpty()) {
    p.setPen(text_color);
    const qreal text_w = width() - TRACK_W - GAP - 2;
    const QRectF text_rect(rtl ? 0 : track.right() + GAP, 0, text_w, height());
    p.drawText(text_rect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), text());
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
