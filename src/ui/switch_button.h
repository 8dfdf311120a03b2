#pragma once

#include <QAbstractButton>

namespace lirra {

// An on/off switch: a rounded track with a sliding knob and its label to the right. Checkable;
// toggled(bool) reports changes.
class Switch : public QAbstractButton {
  Q_OBJECT

 public:
  explicit Switch(const QString& text, QWidget* parent = nullptr);

  // The width a switch with this label needs in this font.
  static int width_for(const QString& text, const QFont& font);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  static constexpr int TRACK_W = 36;
  static constexpr int TRACK_H = 18;
  static constexpr int GAP = 8;
  bool hover_ = false;
};

}  // namespace lirra
