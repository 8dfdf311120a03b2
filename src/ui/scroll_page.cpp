#include "ui/scroll_page.h"

#include <QGridLayout>

#include "ui/theme.h"
#include "ui/widgets.h"

namespace lirra {

ScrollPage::ScrollPage(QWidget* parent, int margin) : QScrollArea(parent), content_(new QWidget) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  content_->setObjectName(QStringLiteral("page_content"));
  widgets::fill(viewport(), widgets::Fill::surface);
  widgets::fill(content_, widgets::Fill::surface);
  grid_ = new QGridLayout(content_);
  grid_->setContentsMargins(margin, margin, margin, margin);
  grid_->setSpacing(margin > 0 ? theme::SPACING : 0);
  grid_->setColumnStretch(0, 1);
  // No AlignTop on the grid: an aligned layout keeps its preferred height and cuts rows that
  // wrap onto more lines. Each page ends with a stretching row instead.
  setWidget(content_);
}

}  // namespace lirra
