#pragma once

#include <QLabel>

namespace lirra {

// A one-line label that gives up width before its neighbours do: a text too long for the room
// it gets is elided in the middle, and the whole text is its tooltip. text() stays the whole text.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace lirra
