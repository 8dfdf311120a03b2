#include "ui/settings_tab.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <exception>
#include <system_error>

#include "base/threads.h"
#include "synthesis/device.h"
#include "synthesis/models.h"
#include "ui/dialogs.h"
#include "ui/theme.h"
#include "ui/ui_post.h"
#include "ui/widgets.h"
#include "ui/wrap_label.h"

namespace lirra {

namespace settings_ui {

std::string device_label(const std::optional<std::string>& stored_device) {
  return is_gpu(stored_device) ? "GPU" : "CPU";
}

std::string quality_label(const std::string& quant) {
  return models::quant_label(quant);
}

std::string speed_label(const std::string& backend) {
  return backend == "server" ? "Fast" : "Standard";
}

std::string synth_shown(const std::string& location, const std::string& remote_label) {
  return location == "remote" && !remote_label.empty() ? remote_label : THIS_PC;
}

std::vector<std::string> synth_values(const std::string& location,
                                      const std::string& remote_label) {
  std::vector<std::string> values{THIS_PC};
  const std::string shown = synth_shown(location, remote_label);
  if (shown != THIS_PC) values.push_back(shown);
  return values;
}

}  // namespace settings_ui

namespace {

using widgets::option_menu;
using widgets::q;
using widgets::tone_label;

// A section frame with its bold title; returns the frame's grid.
QGridLayout* add_section(QGridLayout* page, int row, const QString& title, int title_span,
                         const QString& object_name) {
  // One column: every row is a widget or a reflowing line of controls across the section.
  auto* frame = new QFrame(page->parentWidget());
  frame->setObjectName(object_name);
  frame->setProperty("card", QStringLiteral("nested"));
  auto* grid = new QGridLayout(frame);
  grid->setContentsMargins(theme::MARGIN, 10, theme::MARGIN, theme::MARGIN);
  grid->setHorizontalSpacing(theme::SPACING);
  grid->setVerticalSpacing(theme::SPACING);
  grid->setColumnStretch(0, 1);
  auto* title_label = tone_label(title, "title", frame);
  grid->addWidget(title_label, 0, 0, 1, title_span, Qt::AlignLeft);
  auto* holder = new QVBoxLayout();
  holder->setContentsMargins(12, row == 0 ? 12 : 6, 12, 6);
  holder->addWidget(frame);
  page->addLayout(holder, row, 0);
  return grid;
}

// An empty card-width place on the page that a section of its own fills later.
QWidget* section_slot(const QString& name, QWidget* host) {
  auto* slot = new QWidget(host);
  slot->setObjectName(name);
  auto* layout = new QVBoxLayout(slot);
  layout->setContentsMargins(12, 6, 12, 6);
  return slot;
}

// Shows a value in a menu without calling its handler (the handlers listen to user choices).
void show_in(QComboBox* menu, const std::string& value) {
  if (!menu) return;
  const QSignalBlocker block(menu);
  const int index = menu->findText(q(value));
  if (index >= 0) menu->setCurrentIndex(index);
}

}  // namespace

SettingsTab::SettingsTab(const SettingsModel& model, Handlers handlers,
                         std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : ScrollPage(parent),
      handlers_(std::move(handlers)),
      dialogs_(std::move(dialogs)),
      data_dir_(model.data_dir) {
  setObjectName(QStringLiteral("settings_tab"));
  QGridLayout* page = grid();
  QWidget* host = content();

  // 1. Engine. Each line of controls reflows when the page is narrow.
  engine_grid_ =
      add_section(page, 0, QStringLiteral("Engine"), 1, QStringLiteral("engine_section"));
  device_menu_ = option_menu({QStringLiteral("CPU"), QStringLiteral("GPU")}, 100, host);
  device_menu_->setObjectName(QStringLiteral("device_menu"));
  quality_menu_ = option_menu({QStringLiteral("High"), QStringLiteral("Light")}, 90, host);
  quality_menu_->setObjectName(QStringLiteral("quality_menu"));
  std::vector<QWidget*> engine_row{
      widgets::captioned(QStringLiteral("Device:"), device_menu_, host),
      widgets::captioned(QStringLiteral("Quality:"), quality_menu_, host)};
  if (model.speed_available) {
    speed_menu_ = option_menu({QStringLiteral("Standard"), QStringLiteral("Fast")}, 100, host);
    speed_menu_->setObjectName(QStringLiteral("speed_menu"));
    engine_row.push_back(widgets::captioned(QStringLiteral("Speed:"), speed_menu_, host));
  }
  engine_grid_->addWidget(widgets::flow_row(engine_row, host), 1, 0);
  show_device_choice(settings_ui::device_label(model.stored_device));
  show_quality_choice(settings_ui::quality_label(model.quant));
  show_speed_choice(settings_ui::speed_label(model.backend));

  QStringList synth_values;
  for (const auto& v : settings_ui::synth_values(model.synth_location, model.remote_label)) {
    synth_values << q(v);
  }
  synth_menu_ = widgets::names_menu(synth_values, 220, host);
  synth_menu_->setObjectName(QStringLiteral("synth_menu"));
  show_in(synth_menu_, settings_ui::synth_shown(model.synth_location, model.remote_label));
  engine_grid_->addWidget(
      widgets::flow_row({widgets::captioned(QStringLiteral("Synthesize on:"), synth_menu_, host)},
                        host),
      2, 0);

  const auto wire = [this](QComboBox* menu, std::function<void(const std::string&)>* handler) {
    if (!menu) return;
    connect(menu, &QComboBox::textActivated, this, [handler](const QString& text) {
      if (*handler) (*handler)(text.toStdString());
    });
  };
  wire(device_menu_, &handlers_.device_changed);
  wire(quality_menu_, &handlers_.quality_changed);
  wire(speed_menu_, &handlers_.speed_changed);
  wire(synth_menu_, &handlers_.synth_target_changed);

  // 2. Moderation.
  QGridLayout* moderation =
      add_section(page, 1, QStringLiteral("Moderation"), 1, QStringLiteral("moderation_section"));
  moderation->addWidget(
      widgets::wrap_label(
          QStringLiteral("Words Lirra refuses to read aloud (shared by Twitch + YouTube)."),
          "gray70", host),
      1, 0);
  auto* blocked = new QPushButton(QStringLiteral("Blocked words\u2026"), host);
  blocked->setObjectName(QStringLiteral("blocked_words_btn"));
  blocked->setProperty("tone", QStringLiteral("neutral"));
  connect(blocked, &QPushButton::clicked, this, [this] {
    if (handlers_.open_blocklist) handlers_.open_blocklist();
  });
  moderation->addWidget(blocked, 2, 0, Qt::AlignLeft);

  // 3. Updates & data.
  QGridLayout* updates =
      add_section(page, 2, QStringLiteral("Updates & data"), 1, QStringLiteral("updates_section"));
  updates->setColumnStretch(0, 1);
  check_btn_ = new QPushButton(QStringLiteral("Check for updates"), host);
  check_btn_->setObjectName(QStringLiteral("check_btn"));
  widgets::at_least(check_btn_, 150);
  auto* open_data = new QPushButton(QStringLiteral("Open data folder"), host);
  open_data->setObjectName(QStringLiteral("open_data_btn"));
  open_data->setProperty("tone", QStringLiteral("neutral"));
  widgets::at_least(open_data, 140);
  auto* open_log_btn = new QPushButton(QStringLiteral("Open log"), host);
  open_log_btn->setObjectName(QStringLiteral("open_log_btn"));
  open_log_btn->setProperty("tone", QStringLiteral("neutral"));
  widgets::at_least(open_log_btn, 100);
  updates->addWidget(widgets::flow_row({check_btn_, open_data, open_log_btn}, host), 1, 0);
  connect(check_btn_, &QPushButton::clicked, this, [this] { on_check_updates(); });
  connect(open_data, &QPushButton::clicked, this, [this] { open_data_folder(); });
  connect(open_log_btn, &QPushButton::clicked, this, [this] { open_log(); });

  about_status_ = widgets::wrap_label(QString(), "gray70", host, 0, 3);
  about_status_->setObjectName(QStringLiteral("about_status"));
  updates->addWidget(about_status_, 2, 0);
  const QString feed = QStringLiteral("Auto-update: %1     Feed: %2")
                           .arg(model.auto_update_on ? QStringLiteral("on") : QStringLiteral("off"),
                                q(model.update_feed));
  auto* feed_label = widgets::wrap_label(feed, "gray60", host, 560);
  feed_label->setObjectName(QStringLiteral("feed_label"));
  updates->addWidget(feed_label, 3, 0);
  auto* data_label = widgets::wrap_label(
      QStringLiteral("Data folder: %1").arg(q(model.data_dir.string())), "gray60", host, 560);
  data_label->setObjectName(QStringLiteral("data_folder_label"));
  updates->addWidget(data_label, 4, 0);

  // 4. Global hotkeys and 5. Automation API: built here by their sections.
  hotkeys_slot_ = section_slot(QStringLiteral("hotkeys_slot"), host);
  page->addWidget(hotkeys_slot_, 3, 0);
  automation_slot_ = section_slot(QStringLiteral("automation_slot"), host);
  page->addWidget(automation_slot_, 4, 0);

  // 6. Footer.
  auto* footer = widgets::wrap_label(
      QStringLiteral("Lirra %1  \u00b7  On-device text-to-speech. Local only -- no cloud.")
          .arg(q(model.version)),
      "gray60", host);
  footer->setObjectName(QStringLiteral("footer"));
  footer->setContentsMargins(14, 10, 12, 12);
  page->addWidget(footer, 5, 0);
  page->setRowStretch(6, 1);
}

void SettingsTab::set_busy(bool busy) {
  busy_ = busy;
  for (QComboBox* menu : {device_menu_, quality_menu_, speed_menu_}) {
    if (menu) menu->setEnabled(!busy_ && !remote_);
  }
  synth_menu_->setEnabled(!busy_);
}

void SettingsTab::reflect_remote_active(bool remote) {
  remote_ = remote;
  for (QComboBox* menu : {device_menu_, quality_menu_, speed_menu_}) {
    if (menu) menu->setEnabled(!busy_ && !remote_);
  }
}

void SettingsTab::set_synth_picker_enabled(bool enabled) {
  synth_menu_->setEnabled(enabled);
}

void SettingsTab::show_device_choice(const std::string& label) {
  show_in(device_menu_, label);
}
void SettingsTab::show_quality_choice(const std::string& label) {
  show_in(quality_menu_, label);
}
void SettingsTab::show_speed_choice(const std::string& label) {
  show_in(speed_menu_, label);
}

void SettingsTab::on_check_updates() {
  if (!check_btn_->isEnabled()) return;  // one manual check at a time
  check_btn_->setEnabled(false);
  about_status_->setText(QStringLiteral("Checking for updates..."));
  const QPointer<QObject> guard(this);
  auto check = handlers_.check_updates;
  start_daemon("lirra-manual-update", [guard, check, this] {
    std::optional<std::string> version;
    try {
      if (check) version = check();
    } catch (...) {
      version.reset();  // any updater failure reads as "up to date"
    }
    post_guarded(guard, [this, version] { after_check_updates(version); });
  });
}

void SettingsTab::after_check_updates(const std::optional<std::string>& version) {
  check_btn_->setEnabled(true);
  if (!version) {
    about_status_->setText(QStringLiteral("You're up to date."));
    return;
  }
  about_status_->setText(
      QStringLiteral("Update %1 ready -- click the banner below to restart & apply.")
          .arg(q(*version)));
  if (handlers_.update_ready) handlers_.update_ready(*version);
}

void SettingsTab::open_data_folder() {
  if (const auto error = dialogs_->open_with_system(data_dir_)) {
    about_status_->setText(QStringLiteral("Couldn't open folder: %1").arg(q(*error)));
  }
}

void SettingsTab::open_log() {
  const auto log = data_dir_ / "lirra.log";
  std::error_code ec;
  if (!std::filesystem::exists(log, ec)) {
    about_status_->setText(QStringLiteral("No log yet -- it's written as the app runs."));
    return;
  }
  if (const auto error = dialogs_->open_with_system(log)) {
    about_status_->setText(QStringLiteral("Couldn't open log: %1").arg(q(*error)));
  }
}

}  // namespace lirra
