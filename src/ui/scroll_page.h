#pragma once

#include <QScrollArea>

class QGridLayout;

namespace lirra {

// A scrolling page that fills a tab, painted in the tab's fill. Panels are built into grid()
// from row 0; its column 0 stretches. It scrolls vertically, and sideways only when its content
// cannot be made narrow enough (a very large font).
class ScrollPage : public QScrollArea {
  Q_OBJECT

 public:
  // `margin`: the page's inner margin; rows are `theme::SPACING` apart when `margin` is set.
  explicit ScrollPage(QWidget* parent = nullptr, int margin = 0);

  QWidget* content() const { return content_; }
  QGridLayout* grid() const { return grid_; }

 private:
  QWidget* content_;
  QGridLayout* grid_;
};

}  // namespace lirra
