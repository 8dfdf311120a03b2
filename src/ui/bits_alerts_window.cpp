#include "ui/bits_alerts_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "base/text.h"
#include "library/bits.h"
#include "ui/branding.h"
#include "ui/dialogs.h"
#include "ui/elided_label.h"
#include "ui/switch_button.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/window_placement.h"
#include "ui/wrap_label.h"

namespace lirra {

using widgets::curly;
using widgets::q;

namespace {

constexpr const char* DEFAULT_TIER_LABEL = "100 Bits";

// The number in front of " Bits".
long long tier_of(const QString& label) {
  return parse_int(label.section(QLatin1Char(' '), 0, 0).toStdString())
      .value_or(bits::DEFAULT_BITS_COST);
}

// "Media" for a media alert, "TTS" for a voice, "Sound" for the rest.
QString kind_shown(const std::string& action) {
  if (action.starts_with("media:")) return QStringLiteral("Media");
  if (bits::alert_type(action) == "tts") return QStringLiteral("TTS");
  return QStringLiteral("Sound");
}

std::vector<std::string> names(const std::function<std::vector<std::string>()>& list) {
  return list ? list() : std::vector<std::string>{};
}

}  // namespace

QStringList bits_tier_labels() {
  QStringList labels;
  for (const int tier : bits::BITS_TIERS) labels << QStringLiteral("%1 Bits").arg(tier);
  return labels;
}

BitsPrompt::BitsPrompt(QWidget* owner)
    : Prompt(owner, QStringLiteral("Set Bits amount"),
             QStringLiteral("Bits amount for the selected alerts:"),
             widgets::option_menu(bits_tier_labels(), 0, nullptr), QSize(300, 150)) {
  setObjectName(QStringLiteral("bits_prompt"));
  tiers_ = findChild<QComboBox*>();
  tiers_->setObjectName(QStringLiteral("tiers_menu"));
  tiers_->setCurrentText(QString::fromLatin1(DEFAULT_TIER_LABEL));
}

long long BitsPrompt::bits() const {
  return tier_of(tiers_->currentText());
}

std::optional<long long> ask_bits_cost(QWidget* owner) {
  BitsPrompt prompt(owner);
  if (!prompt.run()) return std::nullopt;
  return prompt.bits();
}

const std::vector<std::pair<QString, QString>>& BitsAlertsWindow::image_types() {
  static const std::vector<std::pair<QString, QString>> types{
      {QStringLiteral("Images"), QStringLiteral("*.png *.jpg *.jpeg *.webp *.gif *.bmp")},
      {QStringLiteral("All files"), QStringLiteral("*.*")}};
  return types;
}

BitsAlertsWindow::BitsAlertsWindow(QWidget* owner, BitsAlertsCallbacks callbacks,
                                   std::shared_ptr<Dialogs> dialogs)
    : QWidget(owner, Qt::Window), callbacks_(std::move(callbacks)), dialogs_(std::move(dialogs)) {
  setObjectName(QStringLiteral("bits_alerts_window"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Bits alerts"));
  branding::apply_window_icon(this);
  resize(620, 600);
  placement::keep_content_size(this, QSize(MIN_WIDTH, MIN_HEIGHT));
  ask_bits = [this] { return ask_bits_cost(this); };

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(theme::MARGIN, theme::MARGIN, theme::MARGIN, theme::MARGIN);
  grid->setSpacing(theme::SPACING);
  grid->setColumnStretch(0, 1);
  grid->setRowStretch(4, 1);
  grid->addWidget(
      widgets::wrap_label(QStringLiteral("Bits alerts (viewers pay Bits to trigger these)"),
                          "title", this),
      0, 0);
  auto* about = widgets::wrap_label(
      QStringLiteral(
          "Each alert reads a viewer's message in a voice, or plays a sound, when they spend "
          "Bits on it in your Twitch extension panel. Add voices/sounds on the Library tab. Use "
          "\U0001F5BC to give a tile a background image. Changes sync to the panel while "
          "connected."),
      "gray60", this, 584);
  about->setObjectName(QStringLiteral("bits_about"));
  grid->addWidget(about, 1, 0);

  auto* form = new QHBoxLayout();
  form->setSpacing(theme::SPACING);
  title_ = new QLineEdit(this);
  title_->setObjectName(QStringLiteral("alert_title_entry"));
  title_->setPlaceholderText(QStringLiteral("Alert title (shown on the tile)"));
  title_->setMinimumWidth(120);
  form->addWidget(title_, 1);
  action_ = widgets::names_menu({}, 150, this);
  action_->setObjectName(QStringLiteral("alert_action_menu"));
  form->addWidget(action_);
  bits_ = widgets::option_menu(bits_tier_labels(), 100, this);
  bits_->setObjectName(QStringLiteral("alert_bits_menu"));
  bits_->setCurrentText(QString::fromLatin1(DEFAULT_TIER_LABEL));
  form->addWidget(bits_);
  auto* add = new QPushButton(QStringLiteral("Add"), this);
  add->setObjectName(QStringLiteral("add_alert_btn"));
  widgets::at_least(add, 64);
  form->addWidget(add);
  grid->addLayout(form, 2, 0);
  connect(add, &QPushButton::clicked, this, [this] { add_from_form(); });

  rows_ = std::make_unique<BulkList<long long>>(this);
  QHBoxLayout* bulk = rows_->bar();
  for (const auto& [text, name] : {std::pair{QStringLiteral("Set Bits"), "bulk_bits_btn"},
                                   std::pair{QStringLiteral("Enable"), "bulk_enable_btn"},
                                   std::pair{QStringLiteral("Disable"), "bulk_disable_btn"}}) {
    auto* button = widgets::gray_button(text, 64, this);
    button->setObjectName(QString::fromLatin1(name));
    bulk->addWidget(button);
  }
  auto* remove_btn = new QPushButton(QStringLiteral("Remove"), this);
  remove_btn->setObjectName(QStringLiteral("bulk_remove_btn"));
  remove_btn->setProperty("tone", QStringLiteral("delete"));
  widgets::at_least(remove_btn, 64);
  bulk->addWidget(remove_btn);
  grid->addLayout(bulk, 3, 0);
  connect(findChild<QPushButton*>(QStringLiteral("bulk_bits_btn")), &QPushButton::clicked, this,
          [this] { bulk_set_bits(); });
  connect(findChild<QPushButton*>(QStringLiteral("bulk_enable_btn")), &QPushButton::clicked, this,
          [this] { bulk_enable(true); });
  connect(findChild<QPushButton*>(QStringLiteral("bulk_disable_btn")), &QPushButton::clicked, this,
          [this] { bulk_enable(false); });
  connect(remove_btn, &QPushButton::clicked, this, [this] { bulk_remove(); });

  grid->addWidget(rows_->make_list(QStringLiteral("alert_list")), 4, 0);

  status_ = widgets::wrap_label(QString(), "gray70", this, 0, 2);
  status_->setObjectName(QStringLiteral("bits_status"));
  grid->addWidget(status_, 5, 0);

  placement::place_over(this, owner);
  refresh_actions();
  refresh();
  QTimer::singleShot(50, this, [this] {
    raise();
    activateWindow();
    title_->setFocus();
  });
}

void BitsAlertsWindow::refresh_actions() {
  const QString chosen = action_->currentText();
  options_ = action_labels::action_options(
      names(callbacks_.list_voices), names(callbacks_.list_sounds), names(callbacks_.list_media));
  action_->clear();
  for (const auto& label : options_.labels) action_->addItem(q(label));
  widgets::fit_popup(action_);
  const int index = action_->findText(chosen);
  action_->setCurrentIndex(std::max(index, 0));
}

void BitsAlertsWindow::refresh() {
  QVBoxLayout* rows = rows_->start_rows();
  QWidget* content = rows->parentWidget();

  const auto alerts = bits::list_alerts();
  for (const bits::BitsAlert& alert : alerts) {
    const long long id = alert.id;
    auto* row = new QWidget(content);
    row->setObjectName(QStringLiteral("alert_row"));
    auto* line = new QGridLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setHorizontalSpacing(6);
    line->setColumnStretch(1, 1);
    line->addWidget(rows_->add_box(id, row), 0, 0);
    // A long title gives way to the row's controls: elided, whole in the tooltip.
    auto* title = new ElidedLabel(q(alert.title), row);
    title->setObjectName(QStringLiteral("alert_title"));
    line->addWidget(title, 0, 1);
    auto* kind = widgets::tone_label(
        kind_shown(alert.action) + QStringLiteral(" \u00b7 %1 Bits").arg(alert.bits_cost), "gray60",
        row);
    kind->setObjectName(QStringLiteral("alert_kind"));
    widgets::at_least(kind, 104);
    kind->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(kind, 0, 2);
    const bool has_image = bits::image_path(id).has_value();
    auto* image = new QPushButton(QStringLiteral("\U0001F5BC"), row);
    image->setObjectName(QStringLiteral("image_btn"));
    image->setProperty("tone", has_image ? QStringLiteral("image") : QStringLiteral("gray"));
    image->setToolTip(QStringLiteral("Tile image"));
    widgets::at_least(image, 32);
    line->addWidget(image, 0, 3);
    connect(image, &QPushButton::clicked, this, [this, id] { pick_image(id); });
    if (has_image) {
      auto* clear = widgets::gray_button(QStringLiteral("\u2715"), 24, row);
      clear->setObjectName(QStringLiteral("clear_image_btn"));
      clear->setToolTip(QStringLiteral("Remove the tile image"));
      line->addWidget(clear, 0, 4);
      connect(clear, &QPushButton::clicked, this, [this, id] { clear_image(id); });
    }
    auto* toggle = new Switch(QString(), row);
    toggle->setObjectName(QStringLiteral("alert_switch"));
    toggle->setFixedWidth(36);
    toggle->setChecked(alert.enabled);
    line->addWidget(toggle, 0, 5);
    connect(toggle, &Switch::toggled, this, [this, id](bool on) { set_enabled(id, on); });
    auto* test = widgets::gray_button(QStringLiteral("Test"), 52, row);
    line->addWidget(test, 0, 6);
    connect(test, &QPushButton::clicked, this, [this, action = alert.action] {
      if (callbacks_.test_action) callbacks_.test_action(action);
    });
    auto* remove_btn = widgets::gray_button(QStringLiteral("Remove"), 64, row);
    remove_btn->setObjectName(QStringLiteral("remove_btn"));
    line->addWidget(remove_btn, 0, 7);
    connect(remove_btn, &QPushButton::clicked, this, [this, id] { remove(id); });
    rows->addWidget(row);
  }
  if (alerts.empty()) {
    auto* empty = widgets::wrap_label(QStringLiteral("No Bits alerts yet. Add one above."),
                                      "gray60", content);
    empty->setObjectName(QStringLiteral("empty_line"));
    rows->addWidget(empty);
  }
  rows_->finish_rows();
}

QLabel* BitsAlertsWindow::count_label() const {
  return rows_->count_label();
}

QScrollArea* BitsAlertsWindow::list() const {
  return rows_->list();
}

const std::set<long long>& BitsAlertsWindow::selection() const {
  return rows_->selection();
}

QCheckBox* BitsAlertsWindow::row_box(long long id) const {
  return rows_->box(id);
}

void BitsAlertsWindow::changed(bool rebuild, const QString& status) {
  if (rebuild) refresh();
  if (callbacks_.on_change) {
    try {
      callbacks_.on_change();
    } catch (...) {
      // The push is best effort; the main window reports its failures.
    }
  }
  if (!status.isNull()) status_->setText(status);
}

void BitsAlertsWindow::add_from_form() {
  const std::string title = trim(title_->text().toStdString());
  if (title.empty()) {
    status_->setText(QStringLiteral("Give the alert a title first."));
    return;
  }
  const std::string action =
      action_labels::action_of(options_, action_->currentText().toStdString());
  const long long amount = tier_of(bits_->currentText());
  bits::add_alert(title, action, amount);
  title_->clear();
  changed(true, QStringLiteral("Added %1 (%2 Bits).").arg(curly(title)).arg(amount));
}

// ---- Rows ----

void BitsAlertsWindow::set_selected(long long id, bool on) {
  rows_->set_selected(id, on);
}

void BitsAlertsWindow::select_all(bool on) {
  rows_->select_all(on);
}

void BitsAlertsWindow::set_enabled(long long id, bool on) {
  bits::AlertUpdate update;
  update.enabled = on;
  bits::update_alert(id, update);
  // No rebuild: the selection survives.
  changed(false, QString());
}

void BitsAlertsWindow::remove(long long id) {
  bits::remove_alert(id);
  changed(true, QStringLiteral("Removed an alert."));
}

void BitsAlertsWindow::pick_image(long long id) {
  const auto path =
      dialogs_->open_file(this, QStringLiteral("Choose a tile background image"), image_types());
  if (!path) return;
  try {
    bits::set_image(id, *path);
  } catch (const std::exception& e) {
    status_->setText(QStringLiteral("Couldn't use that image: %1").arg(q(e.what())));
    return;
  }
  changed(true, QStringLiteral("Tile image set. Viewers see it on the alert."));
}

void BitsAlertsWindow::clear_image(long long id) {
  bits::clear_image(id);
  changed(true, QStringLiteral("Tile image removed."));
}

// ---- Bulk ----

bool BitsAlertsWindow::need_selection() {
  if (!selection().empty()) return true;
  status_->setText(QStringLiteral("Select one or more alerts first."));
  return false;
}

void BitsAlertsWindow::bulk_enable(bool on) {
  if (!need_selection()) return;
  const std::set<long long> ids = selection();
  bits::AlertUpdate update;
  update.enabled = on;
  for (const long long id : ids) bits::update_alert(id, update);
  changed(true, QStringLiteral("%1 %2 alert(s).")
                    .arg(on ? QStringLiteral("Enabled") : QStringLiteral("Disabled"))
                    .arg(ids.size()));
}

void BitsAlertsWindow::bulk_remove() {
  if (!need_selection()) return;
  const std::set<long long> ids = selection();
  if (!dialogs_->ask_yes_no(this, QStringLiteral("Remove alerts"),
                            QStringLiteral("Remove %1 alert(s)?").arg(ids.size()))) {
    return;
  }
  for (const long long id : ids) bits::remove_alert(id);
  changed(true, QStringLiteral("Removed %1 alert(s).").arg(ids.size()));
}

void BitsAlertsWindow::bulk_set_bits() {
  if (!need_selection()) return;
  const auto amount = ask_bits();
  if (!amount) return;
  const std::set<long long> ids = selection();
  bits::AlertUpdate update;
  update.bits_cost = *amount;
  for (const long long id : ids) bits::update_alert(id, update);
  changed(true, QStringLiteral("Set %1 alert(s) to %2 Bits.").arg(ids.size()).arg(*amount));
}

}  // namespace lirra
