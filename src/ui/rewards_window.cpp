#include "ui/rewards_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

#include "base/text.h"
#include "base/threads.h"
#include "stream/backend_client.h"
#include "ui/branding.h"
#include "ui/dialogs.h"
#include "ui/elided_label.h"
#include "ui/prompt.h"
#include "ui/theme.h"
#include "ui/ui_post.h"
#include "ui/widgets.h"
#include "ui/window_placement.h"
#include "ui/wrap_label.h"

namespace lirra {

using widgets::q;

namespace {

// A whole number of at least 1, or nullopt.
std::optional<long long> whole_cost(const QString& text) {
  const auto value = parse_int(text.toStdString());
  if (!value || *value < 1) return std::nullopt;
  return value;
}

std::string text_or_unknown(const Json& reward, const char* key) {
  const auto it = reward.find(key);
  if (it == reward.end() || it->is_null()) return "?";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

bool enabled_of(const Json& reward) {
  const auto it = reward.find("enabled");
  return it == reward.end() || !it->is_boolean() || it->get<bool>();
}

std::string action_of_reward(const Json& reward) {
  const auto it = reward.find("action");
  return it != reward.end() && it->is_string() ? it->get<std::string>() : "";
}

QPushButton* delete_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setProperty("tone", QStringLiteral("delete"));
  widgets::at_least(button, 64);
  return button;
}

void raise_soon(QWidget* window, std::function<void()> then = {}) {
  QTimer::singleShot(50, window, [window, then = std::move(then)] {
    window->raise();
    window->activateWindow();
    if (then) then();
  });
}

}  // namespace

// ---- Reward dialog ----

RewardDialog::RewardDialog(QWidget* owner, const Json& reward, action_labels::Options options,
                           std::function<void(const RewardInput&)> on_save)
    : QWidget(owner, Qt::Window), options_(std::move(options)), on_save_(std::move(on_save)) {
  setObjectName(QStringLiteral("reward_dialog"));
  setAttribute(Qt::WA_DeleteOnClose);
  const bool editing = reward.is_object();
  setWindowTitle(editing ? QStringLiteral("Edit reward") : QStringLiteral("Add reward"));
  branding::apply_window_icon(this);
  resize(420, 300);
  placement::keep_content_size(this, QSize(360, 240));

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(theme::MARGIN, theme::MARGIN, theme::MARGIN, theme::MARGIN);
  grid->setHorizontalSpacing(theme::SPACING);
  grid->setVerticalSpacing(theme::SPACING);
  grid->setColumnStretch(1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Title"), this), 0, 0);
  title_ = new QLineEdit(this);
  title_->setObjectName(QStringLiteral("title_entry"));
  grid->addWidget(title_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Cost (points)"), this), 1, 0);
  cost_ = new QLineEdit(QStringLiteral("100"), this);
  cost_->setObjectName(QStringLiteral("cost_entry"));
  grid->addWidget(cost_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Action"), this), 2, 0);
  QStringList labels;
  for (const auto& label : options_.labels) labels << q(label);
  // Labels carry library names, which can be long: elided in the closed menu.
  action_ = widgets::names_menu(labels, 160, this);
  action_->setMaximumWidth(QWIDGETSIZE_MAX);
  action_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  action_->setObjectName(QStringLiteral("action_menu"));
  grid->addWidget(action_, 2, 1);
  enabled_ = new QCheckBox(QStringLiteral("Enabled"), this);
  enabled_->setObjectName(QStringLiteral("enabled_box"));
  enabled_->setChecked(true);
  grid->addWidget(enabled_, 3, 1);
  message_ = widgets::wrap_label(QString(), "gray60", this, 380, 2);
  message_->setObjectName(QStringLiteral("dialog_message"));
  grid->addWidget(message_, 4, 0, 1, 2);
  grid->setRowStretch(5, 1);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(theme::SPACING);
  buttons->addStretch(1);
  auto* cancel = widgets::gray_button(QStringLiteral("Cancel"), 90, this);
  auto* save_btn = new QPushButton(QStringLiteral("Save"), this);
  save_btn->setObjectName(QStringLiteral("save_btn"));
  widgets::at_least(save_btn, 90);
  buttons->addWidget(cancel);
  buttons->addWidget(save_btn);
  grid->addLayout(buttons, 6, 0, 1, 2);
  connect(cancel, &QPushButton::clicked, this, &QWidget::close);
  connect(save_btn, &QPushButton::clicked, this, [this] { save(); });

  if (editing) {
    title_->setText(q(stream::strip_prefix(text_or_unknown(reward, "title"))));
    cost_->setText(q(text_or_unknown(reward, "cost")));
    // A label that is no longer offered (its asset was removed) keeps "Default voice".
    const int index = action_->findText(q(action_labels::label_of(action_of_reward(reward))));
    action_->setCurrentIndex(std::max(index, 0));
    enabled_->setChecked(enabled_of(reward));
  }
  title_->setFocus();
  placement::place_over(this, owner);
  raise_soon(this);
}

void RewardDialog::save() {
  RewardInput input;
  input.title = trim(title_->text().toStdString());
  if (input.title.empty()) {
    message_->setText(QStringLiteral("Title is required."));
    return;
  }
  const auto cost = whole_cost(cost_->text());
  if (!cost) {
    message_->setText(QStringLiteral("Cost must be a whole number \u2265 1."));
    return;
  }
  input.cost = *cost;
  input.action = action_labels::action_of(options_, action_->currentText().toStdString());
  input.enabled = enabled_->isChecked();
  close();
  on_save_(input);
}

// ---- Cost prompt ----

CostPrompt::CostPrompt(QWidget* owner, int count)
    : Prompt(owner, QStringLiteral("Set cost"),
             QStringLiteral("Points cost for %1 reward(s):").arg(count), new QLineEdit(),
             QSize(300, 170)) {
  setObjectName(QStringLiteral("cost_prompt"));
  entry_ = findChild<QLineEdit*>();
  entry_->setObjectName(QStringLiteral("cost_entry"));
  entry_->setMaxLength(12);
  check = [this] {
    if (cost()) return true;
    message()->setText(QStringLiteral("Enter a whole number \u2265 1."));
    return false;
  };
}

std::optional<long long> CostPrompt::cost() const {
  return whole_cost(entry_->text());
}

std::optional<long long> ask_reward_cost(QWidget* owner, int count) {
  CostPrompt prompt(owner, count);
  if (!prompt.run()) return std::nullopt;
  return prompt.cost();
}

// ---- Window ----

RewardsWindow::RewardsWindow(QWidget* owner, stream::BackendSession session,
                             RewardsCallbacks callbacks, std::shared_ptr<Dialogs> dialogs)
    : QWidget(owner, Qt::Window),
      session_(std::move(session)),
      callbacks_(std::move(callbacks)),
      dialogs_(std::move(dialogs)) {
  setObjectName(QStringLiteral("rewards_window"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Channel rewards"));
  branding::apply_window_icon(this);
  resize(580, 520);
  placement::keep_content_size(this, QSize(MIN_WIDTH, MIN_HEIGHT));
  ask_cost = [this](int count) { return ask_reward_cost(this, count); };

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(theme::MARGIN, theme::MARGIN, theme::MARGIN, theme::MARGIN);
  grid->setSpacing(theme::SPACING);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(2, 1);

  auto* top = new QHBoxLayout();
  top->setSpacing(theme::SPACING);
  auto* title = new ElidedLabel(QStringLiteral("Channel-point rewards"), this);
  title->setProperty("tone", QStringLiteral("title"));
  top->addWidget(title, 1);
  auto* library = new QPushButton(QStringLiteral("Manage library"), this);
  library->setObjectName(QStringLiteral("manage_library_btn"));
  widgets::at_least(library, 130);
  auto* add = new QPushButton(QStringLiteral("+ Add reward\u2026"), this);
  add->setObjectName(QStringLiteral("add_reward_btn"));
  widgets::at_least(add, 120);
  top->addWidget(library);
  top->addWidget(add);
  grid->addLayout(top, 0, 0);
  connect(library, &QPushButton::clicked, this, [this] {
    if (callbacks_.open_library) callbacks_.open_library();
  });
  connect(add, &QPushButton::clicked, this, [this] { open_dialog(); });

  rows_ = std::make_unique<BulkList<std::string>>(this);
  QHBoxLayout* bulk = rows_->bar();
  const auto bulk_button = [&](const QString& text, const char* name) {
    auto* button = widgets::gray_button(text, 64, this);
    button->setObjectName(QString::fromLatin1(name));
    bulk->addWidget(button);
    return button;
  };
  auto* set_cost = bulk_button(QStringLiteral("Set cost"), "bulk_cost_btn");
  auto* enable = bulk_button(QStringLiteral("Enable"), "bulk_enable_btn");
  auto* disable = bulk_button(QStringLiteral("Disable"), "bulk_disable_btn");
  auto* remove = delete_button(QStringLiteral("Delete"), this);
  remove->setObjectName(QStringLiteral("bulk_delete_btn"));
  bulk->addWidget(remove);
  grid->addLayout(bulk, 1, 0);
  connect(set_cost, &QPushButton::clicked, this, [this] { bulk_cost(); });
  connect(enable, &QPushButton::clicked, this, [this] { bulk_enable(true); });
  connect(disable, &QPushButton::clicked, this, [this] { bulk_enable(false); });
  connect(remove, &QPushButton::clicked, this, [this] { bulk_delete(); });

  grid->addWidget(rows_->make_list(QStringLiteral("reward_list")), 2, 0);

  status_ = widgets::wrap_label(QString(), "gray70", this, 0, 2);
  status_->setObjectName(QStringLiteral("rewards_status"));
  grid->addWidget(status_, 3, 0);

  placement::place_over(this, owner);
  refresh();
  raise_soon(this);
}

void RewardsWindow::run(std::function<Json()> call, std::function<void(const Json&)> then,
                        const std::string& label) {
  const QPointer<QObject> guard(this);
  start_daemon("lirra-rewards", [guard, call = std::move(call), then = std::move(then), label] {
    try {
      auto result = std::make_shared<Json>(call());
      post_guarded(guard, [then, result] { then(*result); });
    } catch (const std::exception& e) {
      const QString text = q(label + " failed: " + e.what());
      post_guarded(guard, [guard, text] {
        if (auto* window = qobject_cast<RewardsWindow*>(guard.data())) {
          window->status()->setText(text);
        }
      });
    }
  });
}

void RewardsWindow::refresh() {
  status_->setText(QStringLiteral("Loading rewards\u2026"));
  const stream::BackendSession session = session_;
  // Only the newest load fills the list: an older one landing late would show stale rewards and
  // take the status meant for the newer one.
  const int serial = ++refresh_serial_;
  run([session] { return stream::fetch_rewards(session); },
      [this, serial](const Json& result) {
        if (serial == refresh_serial_) populate(result);
      },
      "Load rewards");
}

void RewardsWindow::populate(const Json& result) {
  rewards_.clear();
  order_.clear();
  QVBoxLayout* rows = rows_->start_rows();
  QWidget* content = rows->parentWidget();

  const Json empty = Json::array();
  const Json& list =
      result.is_object() && result.contains("rewards") && result["rewards"].is_array()
          ? result["rewards"]
          : empty;
  for (const Json& reward : list) {
    if (!reward.is_object()) continue;
    const std::string id = text_or_unknown(reward, "id");
    rewards_[id] = reward;
    order_.push_back(id);

    auto* frame = new QFrame(content);
    frame->setObjectName(QStringLiteral("reward_row"));
    frame->setProperty("card", QStringLiteral("nested"));
    auto* line = new QGridLayout(frame);
    line->setContentsMargins(10, 6, 8, 6);
    line->setHorizontalSpacing(theme::SPACING);
    line->setColumnStretch(1, 1);
    line->addWidget(rows_->add_box(id, frame), 0, 0);
    std::string text = text_or_unknown(reward, "title") + "  \u00b7  " +
                       text_or_unknown(reward, "cost") + " pts  \u00b7  " +
                       action_labels::label_of(action_of_reward(reward));
    if (!enabled_of(reward)) text += "  (disabled)";
    // A long title gives way to the row's buttons: elided, whole in the tooltip.
    auto* label = new ElidedLabel(q(text), frame);
    label->setObjectName(QStringLiteral("reward_label"));
    line->addWidget(label, 0, 1);
    auto* test = widgets::gray_button(QStringLiteral("Test"), 52, frame);
    auto* edit = widgets::gray_button(QStringLiteral("Edit"), 52, frame);
    auto* remove = delete_button(QStringLiteral("Delete"), frame);
    line->addWidget(test, 0, 2);
    line->addWidget(edit, 0, 3);
    line->addWidget(remove, 0, 4);
    const std::string action = action_of_reward(reward);
    connect(test, &QPushButton::clicked, this, [this, action] {
      if (callbacks_.test_action) callbacks_.test_action(action);
    });
    connect(edit, &QPushButton::clicked, this, [this, id] { open_dialog(id); });
    connect(remove, &QPushButton::clicked, this, [this, id] { delete_reward(id); });
    rows->addWidget(frame);
  }
  if (order_.empty()) {
    auto* line = widgets::wrap_label(
        QStringLiteral("No managed rewards yet. Click \u201cAdd reward\u201d."), "gray60", content);
    line->setObjectName(QStringLiteral("empty_line"));
    rows->addWidget(line);
    status_->setText(q(pending_));
  } else {
    const std::string count = std::to_string(order_.size()) + " reward(s).";
    status_->setText(q(pending_.empty() ? count : pending_ + " " + count));
  }
  pending_.clear();
  rows_->finish_rows();
}

action_labels::Options RewardsWindow::current_options() const {
  const auto names = [](const std::function<std::vector<std::string>()>& list) {
    return list ? list() : std::vector<std::string>{};
  };
  return action_labels::action_options(names(callbacks_.list_voices), names(callbacks_.list_sounds),
                                       names(callbacks_.list_media));
}

RewardDialog* RewardsWindow::open_dialog(const std::string& reward_id) {
  const auto found = rewards_.find(reward_id);
  const Json reward = reward_id.empty() || found == rewards_.end() ? Json() : found->second;
  const stream::BackendSession session = session_;
  auto* dialog = new RewardDialog(
      this, reward, current_options(), [this, session, reward_id](const RewardInput& input) {
        const auto reload = [this](const Json&) { refresh(); };
        if (reward_id.empty()) {
          status_->setText(QStringLiteral("Creating reward\u2026"));
          run(
              [session, input] {
                return stream::create_reward(session, input.title, input.cost, input.action,
                                             std::nullopt, input.enabled);
              },
              reload, "Create reward");
        } else {
          status_->setText(QStringLiteral("Saving reward\u2026"));
          run(
              [session, input, reward_id] {
                return stream::update_reward(session, reward_id, input.action, input.title,
                                             input.cost, input.enabled);
              },
              reload, "Save reward");
        }
      });
  dialog->show();
  return dialog;
}

void RewardsWindow::delete_reward(const std::string& reward_id) {
  status_->setText(QStringLiteral("Deleting reward\u2026"));
  const stream::BackendSession session = session_;
  run([session, reward_id] { return stream::delete_reward(session, reward_id); },
      [this](const Json&) { refresh(); }, "Delete reward");
}

// ---- Selection ----

QLabel* RewardsWindow::count_label() const {
  return rows_->count_label();
}

QScrollArea* RewardsWindow::list() const {
  return rows_->list();
}

const std::set<std::string>& RewardsWindow::selection() const {
  return rows_->selection();
}

void RewardsWindow::set_selected(const std::string& reward_id, bool on) {
  rows_->set_selected(reward_id, on);
}

void RewardsWindow::select_all(bool on) {
  rows_->select_all(on);
}

// ---- Bulk operations ----

void RewardsWindow::run_bulk(
    const std::string& start_status, const std::string& label, const std::string& verb,
    std::function<void(const std::string& id, const Json& reward)> change) {
  // The worker works on copies: a reload that lands meanwhile cannot change what it sends.
  std::vector<std::pair<std::string, Json>> targets;
  for (const auto& id : order_) {
    if (selection().count(id)) targets.emplace_back(id, rewards_[id]);
  }
  status_->setText(q(start_status));
  run(
      [targets, change] {
        int ok = 0;
        int failed = 0;
        for (const auto& [id, reward] : targets) {
          try {
            change(id, reward);
            ++ok;
          } catch (const std::exception&) {
            ++failed;
          }
        }
        return Json{{"ok", ok}, {"failed", failed}};
      },
      [this, verb](const Json& result) { after_bulk(result, verb); }, label);
}

void RewardsWindow::after_bulk(const Json& result, const std::string& verb) {
  std::string text = verb + " " + std::to_string(result.value("ok", 0)) + " reward(s).";
  const int failed = result.value("failed", 0);
  if (failed > 0) text += " " + std::to_string(failed) + " failed.";
  // Shown in front of the count once the reload lands; a plain status would be overwritten by
  // the reload's own "Loading rewards…".
  pending_ = text;
  refresh();
}

void RewardsWindow::bulk_enable(bool on) {
  if (selection().empty()) {
    status_->setText(QStringLiteral("Select one or more rewards first."));
    return;
  }
  const std::string n = std::to_string(selection().size());
  const stream::BackendSession session = session_;
  run_bulk((on ? "Enabling " : "Disabling ") + n + " reward(s)\u2026", "Bulk update",
           on ? "Enabled" : "Disabled", [session, on](const std::string& id, const Json& reward) {
             // The update always sends the action, so the listed one goes with it.
             const std::string action = action_of_reward(reward);
             stream::update_reward(session, id, action.empty() ? "voice:" : action, std::nullopt,
                                   std::nullopt, on);
           });
}

void RewardsWindow::bulk_delete() {
  if (selection().empty()) {
    status_->setText(QStringLiteral("Select one or more rewards first."));
    return;
  }
  const std::string n = std::to_string(selection().size());
  if (!dialogs_->ask_yes_no(this, QStringLiteral("Delete rewards"),
                            q("Delete " + n + " reward(s) from Twitch? This can't be undone."))) {
    return;
  }
  const stream::BackendSession session = session_;
  run_bulk("Deleting " + n + " reward(s)\u2026", "Bulk delete", "Deleted",
           [session](const std::string& id, const Json&) { stream::delete_reward(session, id); });
}

void RewardsWindow::bulk_cost() {
  if (selection().empty()) {
    status_->setText(QStringLiteral("Select one or more rewards first."));
    return;
  }
  const auto cost = ask_cost(static_cast<int>(selection().size()));
  if (!cost) return;
  const std::string n = std::to_string(selection().size());
  const stream::BackendSession session = session_;
  run_bulk("Setting cost on " + n + " reward(s)\u2026", "Bulk cost", "Updated",
           [session, cost = *cost](const std::string& id, const Json& reward) {
             const std::string action = action_of_reward(reward);
             stream::update_reward(session, id, action.empty() ? "voice:" : action, std::nullopt,
                                   cost);
           });
}

}  // namespace lirra
