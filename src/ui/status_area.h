#pragma once

#include <QWidget>

#include <functional>

#include "ui/wrap_label.h"

class QProgressBar;
class QPushButton;

namespace lirra {

// The status line, the progress bar and the (hidden) update banner under the bottom bar.
class StatusArea : public QWidget {
  Q_OBJECT

 public:
  static constexpr int INITIAL_WRAP = 560;
  static constexpr int WRAP_MARGIN = 40;
  static constexpr int MIN_WRAP = 240;
  static constexpr int MAX_LINES = 3;

  explicit StatusArea(std::function<void()> on_banner, QWidget* parent = nullptr);

  // A new status clears the tooltip of the one before.
  void set_status(const QString& text);
  void set_status_tooltip(const QString& text);
  // Follows the window width: wrap at width - 40, never below 240. Widths of 1 or less and
  // repeats of the last width are ignored.
  void fit_wrap(int window_width);
  int wrap_width() const { return wrap_w_; }

  // Switches the bar to determinate at the first value; fraction clamped to 0..1.
  void set_progress(double fraction);
  // On: the bar shown and animating; off: stopped and hidden.
  void busy_bar(bool on);
  bool determinate() const { return determinate_; }

  void show_banner(const QString& text);

  WrapLabel* status() const { return status_; }
  QProgressBar* progress() const { return progress_; }
  QPushButton* update_banner() const { return banner_; }

 private:
  WrapLabel* status_;
  QProgressBar* progress_;
  QPushButton* banner_;
  int wrap_w_ = INITIAL_WRAP;
  int last_width_ = 0;
  bool determinate_ = true;
};

}  // namespace lirra
