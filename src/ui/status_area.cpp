#include "ui/status_area.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets.h"
#include "ui/wrap_label.h"

#include <algorithm>
#include <cmath>

namespace lirra {
namespace {
constexpr int PROGRESS_STEPS = 1000;
}

StatusArea::StatusArea(std::function<void()> on_banner, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("status_area"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 2, 16, 0);
  box->setSpacing(0);

  // A long status (an error with a path, a viewer's line) shows in up to three lines, the
  // whole text in the tooltip.
  status_ =
      widgets::wrap_label(QStringLiteral("Preparing..."), "gray70", this, INITIAL_WRAP, MAX_LINES);
  status_->setObjectName(QStringLiteral("status"));
  status_->setMaximumWidth(INITIAL_WRAP);
  box->addWidget(status_);
  box->addSpacing(2);

  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setRange(0, PROGRESS_STEPS);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  box->addWidget(progress_);
  box->addSpacing(6);

  banner_ = new QPushButton(QString(), this);
  banner_->setObjectName(QStringLiteral("update_banner"));
  banner_->setProperty("tone", QStringLiteral("banner"));
  banner_->hide();
  connect(banner_, &QPushButton::clicked, this, [on_banner = std::move(on_banner)] {
    if (on_banner) on_banner();
  });
  box->addWidget(banner_);
  box->addSpacing(6);
}

void StatusArea::set_status(const QString& text) {
  status_->setText(text);
  status_->setToolTip(QString());
}

void StatusArea::set_status_tooltip(const QString& text) {
  status_->setToolTip(text);
}

void StatusArea::fit_wrap(int window_width) {
  if (window_width <= 1 || window_width == last_width_) return;
  last_width_ = window_width;
  wrap_w_ = std::max(MIN_WRAP, window_width - WRAP_MARGIN);
  status_->setMaximumWidth(wrap_w_);
  status_->set_wrap_width(wrap_w_);
}

void StatusArea::set_progress(double fraction) {
  if (!determinate_) {
    progress_->setRange(0, PROGRESS_STEPS);  // ends the busy animation
    determinate_ = true;
  }
  const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  progress_->setValue(static_cast<int>(std::lround(clamped * PROGRESS_STEPS)));
  progress_->show();
}

void StatusArea::busy_bar(bool on) {
  if (on) {
    progress_->setRange(0, 0);  // an empty range animates
    determinate_ = false;
    progress_->show();
  } else {
    progress_->setRange(0, PROGRESS_STEPS);
    progress_->setValue(0);
    determinate_ = true;
    progress_->hide();
  }
}

void StatusArea::show_banner(const QString& text) {
  banner_->setText(text);
  banner_->show();
}

}  // namespace lirra
