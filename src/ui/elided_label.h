#pragma once

#include <QLabel>

namespace lirra {

// A one-line label that gives up width before its neighbours do: a text too long for the room
// it gets is elided in the middle, and the whole text is its tooltip. It keeps room for a dozen
// characters, enough to tell two long names apart. text() stays the whole text; set_text()
// changes the text and the tooltip together.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  static constexpr int MIN_CHARS = 12;

  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

  void set_text(const QString& text);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace lirra
