#include "ui/queue_panel.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "core/queue_status.h"
#include "ui/elided_label.h"
#include "ui/scroll_page.h"
#include "ui/segmented_button.h"
#include "ui/widgets.h"

namespace lirra {

namespace {

using widgets::q;

constexpr int LIST_HEIGHT = 150;
constexpr int PROGRESS_STEPS = 1000;
constexpr int PROGRESS_TICK_MS = 100;
// New rows made in one draw at most: the rest follow in the next frames.
constexpr int ROWS_PER_DRAW = 6;
constexpr size_t FIRST_WORDS = 12;
constexpr size_t FIRST_CHARS = 80;
constexpr const char* DOT = " \u00b7 ";

// The start of a line: its first words, at most 80 characters.
std::string first_words(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  size_t words = 0;
  bool more = false;
  while (in >> word) {
    if (words == FIRST_WORDS) {
      more = true;
      break;
    }
    out += (out.empty() ? "" : " ") + word;
    ++words;
  }
  std::string cut = queue_text::shown_name(out, FIRST_CHARS);
  if (more && !cut.ends_with("\u2026")) cut += "\u2026";
  return cut;
}

std::string kind_of(const QueueEntry& entry) {
  if (entry.kind == ItemKind::Sound) return "sound";
  if (entry.kind == ItemKind::Media) return "media alert";
  return entry.ev_kind.value_or("line");
}

// "Ann · chat · Hello there…"; a withheld line shows as such.
QString describe(const QueueEntry& entry) {
  std::string out = queue_text::who(entry.origin);
  const auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!out.empty()) out += DOT;
    out += part;
  };
  add(kind_of(entry));
  add(entry.kind == ItemKind::Tts && entry.text.empty() && entry.end ? "(not shown)"
                                                                     : first_words(entry.text));
  return q(out);
}

QString clock_time(std::chrono::system_clock::time_point at) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

bool is_muted(const std::vector<MutedViewer>& muted, const ItemOrigin& origin) {
  return std::any_of(muted.begin(), muted.end(), [&](const MutedViewer& viewer) {
    return viewer.service == origin.service && viewer.login == origin.viewer;
  });
}

}  // namespace

// One line of a list: small labels, the item's description (elided), and its buttons.
class QueuePanel::Row : public QWidget {
 public:
  Row(QWidget* parent, int labels, const QStringList& buttons) : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 2, 8, 2);
    line->setSpacing(8);
    for (int i = 0; i < labels; ++i) {
      QLabel* label = widgets::tone_label(QString(), "gray70", this);
      label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
      line->addWidget(label);
      small.push_back(label);
    }
    text = new ElidedLabel(QString(), this);
    line->addWidget(text, 1);
    for (const QString& name : buttons) {
      QPushButton* button = widgets::gray_button(name, 0, this);
      const auto index = static_cast<size_t>(this->buttons.size());
      connect(button, &QPushButton::clicked, this, [this, index] {
        if (index < actions.size() && actions[index]) actions[index]();
      });
      line->addWidget(button);
      this->buttons.push_back(button);
    }
    actions.resize(this->buttons.size());
  }

  // Whether the row must be drawn again to show what `next` describes.
  bool changed(std::string next) {
    if (next == key) return false;
    key = std::move(next);
    return true;
  }
  void set_text(const QString& shown) {
    text->setText(shown);
    text->setToolTip(shown);
  }
  void set_small(size_t index, const QString& shown) {
    small[index]->setText(shown);
    small[index]->setVisible(!shown.isEmpty());
  }

  std::string key;
  std::vector<QLabel*> small;
  ElidedLabel* text = nullptr;
  std::vector<QPushButton*> buttons;
  std::vector<std::function<void()>> actions;
};

namespace {

// A transparent scrolling list for one page of the switch; rows go into the returned layout.
QVBoxLayout* make_list(QStackedWidget* stack, QLabel*& empty, const QString& empty_text) {
  auto* page = new ScrollPage(stack);
  auto* holder = new QWidget(page->content());
  auto* list = new QVBoxLayout(holder);
  list->setContentsMargins(0, 4, 0, 4);
  list->setSpacing(2);
  empty = widgets::tone_label(empty_text, "gray60", holder);
  empty->setContentsMargins(8, 4, 8, 4);
  list->addWidget(empty);
  page->grid()->addWidget(holder, 0, 0);
  stack->addWidget(page);
  return list;
}

}  // namespace

QueuePanel::QueuePanel(Handlers handlers, QWidget* parent)
    : QFrame(parent), handlers_(std::move(handlers)) {
  setObjectName(QStringLiteral("queue_panel"));
  setProperty("card", QStringLiteral("true"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(8, 6, 8, 6);
  box->setSpacing(6);

  // ---- Header: always shown ----
  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  toggle_ = new QPushButton(QStringLiteral("\u25b8 Queue"), this);
  toggle_->setObjectName(QStringLiteral("queue_toggle"));
  toggle_->setAccessibleName(QStringLiteral("Queue"));
  toggle_->setProperty("tone", QStringLiteral("neutral"));
  toggle_->setCheckable(true);
  header->addWidget(toggle_);
  summary_ = new ElidedLabel(QString(), this);
  summary_->setObjectName(QStringLiteral("queue_summary"));
  summary_->setProperty("tone", QStringLiteral("gray70"));
  header->addWidget(summary_, 1);
  pause_ = new QPushButton(QStringLiteral("Pause queue"), this);
  pause_->setObjectName(QStringLiteral("queue_pause"));
  pause_->setProperty("tone", QStringLiteral("neutral"));
  header->addWidget(pause_);
  clear_ = new QPushButton(QStringLiteral("Clear queue"), this);
  clear_->setObjectName(QStringLiteral("queue_clear"));
  clear_->setProperty("tone", QStringLiteral("neutral"));
  header->addWidget(clear_);
  box->addLayout(header);

  // ---- Body: shown when opened ----
  body_ = new QWidget(this);
  auto* body = new QVBoxLayout(body_);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(6);
  auto* now_row = new QHBoxLayout();
  now_row->setSpacing(8);
  now_ = new ElidedLabel(QString(), body_);
  now_->setObjectName(QStringLiteral("queue_now"));
  now_row->addWidget(now_, 1);
  skip_ = widgets::gray_button(QStringLiteral("Skip"), 0, body_);
  skip_->setObjectName(QStringLiteral("queue_skip"));
  now_row->addWidget(skip_);
  body->addLayout(now_row);
  clip_ = new QProgressBar(body_);
  clip_->setObjectName(QStringLiteral("queue_clip_progress"));
  clip_->setRange(0, PROGRESS_STEPS);
  clip_->setTextVisible(false);
  body->addWidget(clip_);
  lists_ = new SegmentedButton(
      {QString::fromLatin1(PENDING), QString::fromLatin1(HISTORY), QString::fromLatin1(MUTED)},
      body_);
  lists_->set_value(QString::fromLatin1(PENDING));
  body->addWidget(lists_, 0, Qt::AlignLeft);
  stack_ = new QStackedWidget(body_);
  stack_->setFixedHeight(LIST_HEIGHT);
  pending_list_ = make_list(stack_, pending_empty_, QStringLiteral("Nothing is waiting."));
  history_list_ = make_list(stack_, history_empty_, QStringLiteral("Nothing has played yet."));
  muted_list_ = make_list(stack_, muted_empty_, QStringLiteral("No one is muted."));
  muted_more_ = widgets::tone_label(QString(), "gray60", muted_list_->parentWidget());
  muted_more_->setContentsMargins(8, 4, 8, 4);
  muted_more_->hide();
  muted_list_->addWidget(muted_more_);
  body->addWidget(stack_);
  box->addWidget(body_);
  body_->hide();

  connect(toggle_, &QPushButton::toggled, this, [this](bool on) { set_expanded(on); });
  connect(pause_, &QPushButton::clicked, this, [this] {
    const auto& handler = display_.queue.paused ? handlers_.resume : handlers_.pause;
    if (handler) handler();
  });
  connect(clear_, &QPushButton::clicked, this, [this] {
    if (handlers_.clear) handlers_.clear();
  });
  connect(skip_, &QPushButton::clicked, this, [this] {
    if (handlers_.skip) handlers_.skip();
  });
  lists_->on_choice([this](const QString& name) { show_list(name); });

  frame_.setSingleShot(true);
  connect(&frame_, &QTimer::timeout, this, [this] { draw_frame(); });
  progress_timer_.setInterval(PROGRESS_TICK_MS);
  connect(&progress_timer_, &QTimer::timeout, this, [this] { tick_progress(); });
  since_draw_.start();
  draw();
}

void QueuePanel::show_queue(const QueueDisplay& display) {
  display_ = display;
  since_snapshot_.start();
  waiting_ = true;
  if (frame_.isActive()) return;
  frame_.start(std::max<int>(0, FRAME_MS - static_cast<int>(since_draw_.elapsed())));
}

void QueuePanel::flush() {
  while (waiting_) draw_frame();
  frame_.stop();
}

void QueuePanel::draw_frame() {
  if (!waiting_) return;
  waiting_ = false;
  draw();
}

void QueuePanel::set_expanded(bool expanded) {
  if (toggle_->isChecked() != expanded) toggle_->setChecked(expanded);
  toggle_->setText(expanded ? QStringLiteral("\u25be Queue") : QStringLiteral("\u25b8 Queue"));
  body_->setVisible(expanded);
  draw();
}

bool QueuePanel::expanded() const {
  return toggle_->isChecked();
}

void QueuePanel::show_list(const QString& name) {
  lists_->set_value(name);
  stack_->setCurrentIndex(name == QLatin1String(HISTORY) ? 1
                          : name == QLatin1String(MUTED) ? 2
                                                         : 0);
  // Only the list in view is kept drawn.
  waiting_ = true;
  draw_frame();
}

QLabel* QueuePanel::summary() const {
  return summary_;
}

QLabel* QueuePanel::now_label() const {
  return now_;
}

std::vector<QWidget*> QueuePanel::shown(const std::vector<Row*>& pool) {
  std::vector<QWidget*> out;
  for (Row* row : pool) {
    if (!row->isHidden()) out.push_back(row);
  }
  return out;
}

std::vector<QWidget*> QueuePanel::pending_rows() const {
  return shown(pending_rows_);
}

std::vector<QWidget*> QueuePanel::history_rows() const {
  return shown(history_rows_);
}

std::vector<QWidget*> QueuePanel::muted_rows() const {
  return shown(muted_rows_);
}

// ---- Drawing ----

void QueuePanel::draw() {
  ++draws_;
  since_draw_.restart();
  draw_header();
  // A closed panel draws its header only; its rows follow when it opens.
  if (!expanded()) {
    progress_timer_.stop();
    return;
  }
  // Only the list in view: another is drawn when it comes into view.
  rows_to_make_ = ROWS_PER_DRAW;
  bool complete = true;
  switch (stack_->currentIndex()) {
    case 0:
      complete = draw_pending();
      break;
    case 1:
      complete = draw_history();
      break;
    default:
      complete = draw_muted();
      break;
  }
  tick_progress();
  // Rows are made a few at a time, so that no frame waits for many.
  if (!complete) {
    waiting_ = true;
    if (!frame_.isActive()) frame_.start(FRAME_MS);
  }
}

void QueuePanel::draw_header() {
  const QueueSnapshot& queue = display_.queue;
  std::string summary;
  if (queue.now) {
    summary = queue.now->started ? queue_text::now_playing(queue.now->entry)
                                 : "Preparing: " + queue_text::who(queue.now->entry.origin);
  } else {
    summary = "Nothing is playing";
  }
  summary += DOT + std::to_string(queue.pending.size()) + " waiting";
  if (queue.paused) summary += DOT + std::string("paused");
  summary_->setText(q(summary));
  summary_->setToolTip(q(summary));
  pause_->setText(queue.paused ? QStringLiteral("Resume queue") : QStringLiteral("Pause queue"));
  if (!expanded()) return;

  if (queue.now) {
    now_->setText(q(source_label(queue.now->entry.origin.source)) + q(DOT) +
                  describe(queue.now->entry));
  } else {
    now_->setText(queue.paused ? QStringLiteral("Paused: nothing plays until you resume.")
                               : QStringLiteral("Nothing is playing."));
  }
  now_->setToolTip(now_->text());
  skip_->setEnabled(queue.now.has_value());
  clip_->setVisible(queue.now && queue.now->started);
}

QueuePanel::Row* QueuePanel::row_at(std::vector<Row*>& pool, QVBoxLayout* list, int index) {
  if (static_cast<size_t>(index) < pool.size()) return pool[static_cast<size_t>(index)];
  if (rows_to_make_ <= 0) return nullptr;
  --rows_to_make_;
  Row* row = nullptr;
  if (list == pending_list_) {
    row = new Row(list->parentWidget(), 1, {QStringLiteral("Remove")});
  } else if (list == history_list_) {
    row = new Row(list->parentWidget(), 1, {QStringLiteral("Replay"), QStringLiteral("Mute")});
    row->buttons[1]->setAccessibleName(QStringLiteral("Mute viewer"));
    row->buttons[1]->setToolTip(QStringLiteral("Mute viewer for this session"));
  } else {
    row = new Row(list->parentWidget(), 0, {QStringLiteral("Unmute")});
  }
  // Before the empty-list note (and the muted list's "more" note) at the end.
  list->insertWidget(index, row);
  pool.push_back(row);
  return row;
}

bool QueuePanel::draw_pending() {
  const auto& pending = display_.queue.pending;
  size_t shown = 0;
  for (const QueueEntry& entry : pending) {
    Row* row = row_at(pending_rows_, pending_list_, static_cast<int>(shown));
    if (!row) break;
    const QString source = q(source_label(entry.origin.source));
    const QString text = describe(entry);
    if (row->changed(std::to_string(entry.id) + (source + text).toStdString())) {
      row->set_small(0, source);
      row->set_text(text);
      row->actions[0] = [this, id = entry.id] {
        if (handlers_.remove) handlers_.remove(id);
      };
    }
    row->show();
    ++shown;
  }
  hide_from(pending_rows_, shown);
  pending_empty_->setVisible(pending.empty());
  return shown == pending.size();
}

bool QueuePanel::draw_history() {
  const auto& history = display_.queue.history;
  size_t shown = 0;
  for (const QueueEntry& entry : history) {
    Row* row = row_at(history_rows_, history_list_, static_cast<int>(shown));
    if (!row) break;
    const QString small = clock_time(entry.at) + QStringLiteral("  ") +
                          q(source_label(entry.origin.source)) + QStringLiteral("  ") +
                          (entry.end ? q(end_label(*entry.end)) : QString());
    const QString text = describe(entry);
    const bool can_mute = !entry.origin.viewer.empty() && !is_muted(display_.muted, entry.origin);
    const std::string key = std::to_string(entry.id) + (small + text).toStdString() +
                            (entry.replayable ? "r" : "") + (can_mute ? "m" : "");
    if (row->changed(key)) {
      row->set_small(0, small);
      row->set_text(text);
      row->buttons[0]->setVisible(entry.replayable);
      row->actions[0] = [this, id = entry.id] {
        if (handlers_.replay) handlers_.replay(id);
      };
      row->buttons[1]->setVisible(can_mute);
      row->actions[1] = [this, origin = entry.origin] {
        if (handlers_.mute) handlers_.mute(origin);
      };
    }
    row->show();
    ++shown;
  }
  hide_from(history_rows_, shown);
  history_empty_->setVisible(history.empty());
  return shown == history.size();
}

bool QueuePanel::draw_muted() {
  const auto& muted = display_.muted;
  const size_t rows = std::min<size_t>(MUTED_ROWS, muted.size());
  size_t shown = 0;
  for (; shown < rows; ++shown) {
    const MutedViewer& viewer = muted[shown];
    Row* row = row_at(muted_rows_, muted_list_, static_cast<int>(shown));
    if (!row) break;
    const std::string service = queue_text::service_label(viewer.service);
    const std::string text =
        queue_text::shown_name(viewer.name.empty() ? viewer.login : viewer.name) +
        (service.empty() ? "" : " (" + service + ")");
    if (row->changed(viewer.service + "|" + viewer.login + "|" + text)) {
      row->set_text(q(text));
      row->actions[0] = [this, viewer] {
        if (handlers_.unmute) handlers_.unmute(viewer);
      };
    }
    row->show();
  }
  hide_from(muted_rows_, shown);
  muted_empty_->setVisible(muted.empty());
  const auto more = muted.size() - shown;
  muted_more_->setText(QStringLiteral("and %1 more").arg(more));
  muted_more_->setVisible(more > 0 && shown == rows);
  return shown == rows;
}

void QueuePanel::hide_from(const std::vector<Row*>& pool, size_t first) {
  for (size_t k = first; k < pool.size(); ++k) pool[k]->hide();
}

void QueuePanel::tick_progress() {
  const auto& now = display_.queue.now;
  const bool running = expanded() && now && now->started && now->entry.duration > 0;
  if (!running) {
    progress_timer_.stop();
    clip_->setValue(0);
    return;
  }
  const double elapsed = now->elapsed + since_snapshot_.elapsed() / 1000.0;
  const double fraction = std::clamp(elapsed / now->entry.duration, 0.0, 1.0);
  clip_->setValue(static_cast<int>(fraction * PROGRESS_STEPS));
  if (!progress_timer_.isActive()) progress_timer_.start();
}

}  // namespace lirra
