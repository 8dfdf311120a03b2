#include "ui/scroll_page.h"

#include <QGridLayout>

namespace lirra {

ScrollPage::ScrollPage(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_->setProperty("scrollContent", true);
  content_->setAttribute(Qt::WA_TranslucentBackground);
  grid_ = new QGridLayout(content_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(0);
  grid_->setColumnStretch(0, 1);
  grid_->setAlignment(Qt::AlignTop);
  setWidget(content_);
  viewport()->setAutoFillBackground(false);
}

}  // namespace lirra
