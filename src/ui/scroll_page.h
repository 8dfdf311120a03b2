#pragma once

#include <QScrollArea>

class QGridLayout;

namespace lirra {

// A transparent, vertically scrolling page that fills a tab. Panels are built into grid() from
// row 0; its column 0 stretches.
class ScrollPage : public QScrollArea {
  Q_OBJECT

 public:
  explicit ScrollPage(QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  QGridLayout* grid() const { return grid_; }

 private:
  QWidget* content_;
  QGridLayout* grid_;
};

}  // namespace lirra
