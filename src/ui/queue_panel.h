#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_view.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace lirra {

class ElidedLabel;
class ScrollPage;
class SegmentedButton;

// The speech queue under the tabs: a header that always shows what plays, how many wait and
// whether the queue is paused, with Pause / Resume and Clear; opened, the line now playing with
// its clip's progress and Skip, then the pending items (each with Remove), the history (Replay,
// Mute viewer) and the muted viewers (Unmute). It only draws and forwards: the queue is
// LirraApp's.
class QueuePanel : public QFrame {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void()> skip;
    std::function<void()> clear;
    std::function<void()> pause;
    std::function<void()> resume;
    std::function<void(ItemId)> remove;
    std::function<void(ItemId)> replay;
    std::function<void(const ItemOrigin&)> mute;
    std::function<void(const MutedViewer&)> unmute;
  };
  // The three lists, as the switch above them names them.
  static constexpr const char* PENDING = "Up next";
  static constexpr const char* HISTORY = "History";
  static constexpr const char* MUTED = "Muted";
  // At most this many muted viewers get a row; the rest are counted.
  static constexpr int MUTED_ROWS = 20;
  // One repaint per frame at most, however often the queue changes.
  static constexpr int FRAME_MS = 16;

  explicit QueuePanel(Handlers handlers, QWidget* parent = nullptr);

  // Takes the queue as it stands; it is drawn at the next frame.
  void show_queue(const QueueDisplay& display);
  // Draws a waiting display now, whole (tests).
  void flush();
  void set_expanded(bool expanded);
  bool expanded() const;
  // Which list shows: PENDING, HISTORY or MUTED. Only the list in view is kept drawn.
  void show_list(const QString& name);

  // How many times the rows were drawn (tests and benchmarks).
  int draws() const { return draws_; }
  QPushButton* toggle_button() const { return toggle_; }
  QPushButton* pause_button() const { return pause_; }
  QPushButton* clear_button() const { return clear_; }
  QPushButton* skip_button() const { return skip_; }
  QLabel* summary() const;
  QLabel* now_label() const;
  QProgressBar* clip_progress() const { return clip_; }
  // The rows in use, top to bottom, of each list.
  std::vector<QWidget*> pending_rows() const;
  std::vector<QWidget*> history_rows() const;
  std::vector<QWidget*> muted_rows() const;

 private:
  class Row;

  // The frame's draw of a waiting display.
  void draw_frame();
  void draw();
  void draw_header();
  // Each draws its list; false when rows are still to be made in a later frame.
  bool draw_pending();
  bool draw_history();
  bool draw_muted();
  static void hide_from(const std::vector<Row*>& pool, size_t first);
  void tick_progress();
  Row* row_at(std::vector<Row*>& pool, QVBoxLayout* list, int index);
  static std::vector<QWidget*> shown(const std::vector<Row*>& pool);

  Handlers handlers_;
  QueueDisplay display_;
  bool waiting_ = false;
  int draws_ = 0;
  int rows_to_make_ = 0;
  QTimer frame_;
  QElapsedTimer since_draw_;
  QTimer progress_timer_;
  QElapsedTimer since_snapshot_;

  QPushButton* toggle_;
  ElidedLabel* summary_;
  QPushButton* pause_;
  QPushButton* clear_;
  QWidget* body_;
  ElidedLabel* now_;
  QPushButton* skip_;
  QProgressBar* clip_;
  SegmentedButton* lists_;
  QStackedWidget* stack_;
  QVBoxLayout* pending_list_;
  QVBoxLayout* history_list_;
  QVBoxLayout* muted_list_;
  QLabel* pending_empty_;
  QLabel* history_empty_;
  QLabel* muted_empty_;
  QLabel* muted_more_;
  std::vector<Row*> pending_rows_;
  std::vector<Row*> history_rows_;
  std::vector<Row*> muted_rows_;
};

}  // namespace lirra
