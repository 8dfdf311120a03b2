#pragma once

#include <QLayout>
#include <QList>

namespace lirra {

// Lays its items out left to right (right to left in a right-to-left layout) and starts a new
// line when the next item does not fit, so a row of controls reflows instead of running off the
// edge. Items keep their size hints; each line is centred vertically. It reports the height it
// needs for a width, so the page around it makes room for every line.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int h_spacing = -1, int v_spacing = -1);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

  int h_spacing() const;
  int v_spacing() const;

 private:
  // Places the items in `rect` (only measures when `apply` is false); the height used.
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int h_spacing_;
  int v_spacing_;
};

}  // namespace lirra
