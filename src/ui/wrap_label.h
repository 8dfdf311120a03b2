#pragma once

#include <QLabel>
#include <QStringList>

namespace lirra {

// A label whose text wraps at word boundaries, and inside a word that is longer than a line, so
// no text can make it wider than it is given. It wraps at `wrap_width` at most (0: at the width it
// gets) and reports the height it needs for any width, so layouts never cut its lines. With
// `max_lines` a longer text shows that many lines, the last one elided, and the whole text is
// shown as a tooltip when the label has no tooltip of its own. text() stays the whole text.
class WrapLabel : public QLabel {
  Q_OBJECT

 public:
  explicit WrapLabel(const QString& text = QString(), QWidget* parent = nullptr);

  void set_wrap_width(int pixels);
  int wrap_width() const { return wrap_width_; }
  void set_max_lines(int lines);
  // Whether the text shown at the current width leaves part of the text out.
  bool truncated() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Lines {
    QStringList shown;
    bool truncated = false;
  };
  // The lines at a widget width (contents margins included); cached for the last width.
  const Lines& lines_at(int width) const;
  int text_width(int width) const;
  int height_of(const Lines& lines) const;

  int wrap_width_ = 0;
  int max_lines_ = 0;
  mutable QString cached_text_;
  mutable QFont cached_font_;
  mutable int cached_width_ = -1;
  mutable Lines cached_;
};

}  // namespace lirra
