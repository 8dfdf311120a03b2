#include "ui/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QResizeEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/lirra_app.h"
#include "store/paths.h"
#include "ui/blocklist_window.h"
#include "ui/bottom_bar.h"
#include "ui/brand_header.h"
#include "ui/branding.h"
#include "ui/dialogs.h"
#include "ui/library_frame.h"
#include "ui/library_wiring.h"
#include "ui/scroll_page.h"
#include "ui/settings_tab.h"
#include "ui/speak_tab.h"
#include "ui/status_area.h"

namespace lirra {
namespace {

// Places a widget in a root-grid row with its outer padding (sideways; top, bottom).
void place(QGridLayout* root, int row, QWidget* widget, int side, int top, int bottom) {
  auto* cell = new QVBoxLayout();
  cell->setContentsMargins(side, top, side, bottom);
  cell->addWidget(widget);
  root->addLayout(cell, row, 0);
}

}  // namespace

MainWindow::MainWindow(LirraApp& app, std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), app_(app), dialogs_(std::move(dialogs)) {
  setObjectName(QStringLiteral("main_window"));
  setWindowTitle(QString::fromStdString(app_.title()));
  branding::apply_window_icon(this);
  resize(WIDTH, HEIGHT);
  setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
  build();
}

MainWindow::~MainWindow() = default;

// The order matters: later steps read widgets made by earlier ones.
void MainWindow::build() {
  auto* root = new QGridLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->setColumnStretch(0, 1);

  place(root, 0, new BrandHeader(this), 16, 10, 2);
  root->setRowStretch(1, 1);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("tabs"));
  tabs_->setDocumentMode(false);
  place(root, 1, tabs_, 8, 6, 0);

  speak_ = new SpeakTab(
      {
          .speak = [this] { app_._on_speak(); },
          .save = [this] { app_._on_save(); },
          .voice_changed = [this](const std::string& choice) { app_._on_voice_changed(choice); },
      },
      tabs_);
  tabs_->addTab(speak_, QString::fromLatin1(TAB_TITLES[0]));

  library_ = new LibraryFrame(
      make_library_callbacks([this](const std::string& a) { app_._test_reward_action(a); },
                             [this] { app_._on_library_change(); }),
      dialogs_, tabs_);
  tabs_->addTab(library_, QString::fromLatin1(TAB_TITLES[1]));

  twitch_ = new ScrollPage(tabs_);
  twitch_->setObjectName(QStringLiteral("twitch_page"));
  tabs_->addTab(twitch_, QString::fromLatin1(TAB_TITLES[2]));
  youtube_ = new ScrollPage(tabs_);
  youtube_->setObjectName(QStringLiteral("youtube_page"));
  tabs_->addTab(youtube_, QString::fromLatin1(TAB_TITLES[3]));
  overlay_ = new ScrollPage(tabs_);
  overlay_->setObjectName(QStringLiteral("overlay_page"));
  tabs_->addTab(overlay_, QString::fromLatin1(TAB_TITLES[4]));

  SettingsModel model;
  model.stored_device = app_.stored_device();
  model.quant = app_.quant();
  model.backend = app_.backend();
  model.speed_available = app_.speed_available();
  model.synth_location = app_.synth_location();
  model.remote_label = app_.remote_label();
  model.auto_update_on = app_.auto_update_on();
  model.update_feed = app_.update_feed();
  model.data_dir = user_data_dir();
  model.version = LirraApp::VERSION;
  settings_ = new SettingsTab(
      model,
      {
          .device_changed = [this](const std::string& c) { app_._on_device_changed(c); },
          .quality_changed = [this](const std::string& c) { app_._on_quality_changed(c); },
          .speed_changed = [this](const std::string& c) { app_._on_speed_changed(c); },
          .synth_target_changed = {},  // the LAN host picker arrives with remote synthesis
          .open_blocklist = [this] { open_blocklist(); },
          // The application object lives as long as the process, so the worker may use it.
          .check_updates = [app = &app_] { return app->check_and_download_update(); },
          .update_ready = [this](const std::string& v) { app_._on_update_ready(v); },
      },
      dialogs_, tabs_);
  tabs_->addTab(settings_, QString::fromLatin1(TAB_TITLES[5]));

  bottom_ = new BottomBar(app_.volume(),
                          {
                              .volume = [this](int value) { return app_._on_volume(value); },
                              .persist_volume = [this] { app_._persist_volume(); },
                              .skip = [this] { app_._skip_current(false); },
                              .toggle_tts = [this] { app_._toggle_tts(); },
                          },
                          this);
  place(root, 2, bottom_, 8, 6, 2);
  show_tts_enabled(app_.tts_enabled());

  status_area_ = new StatusArea([this] { app_._on_apply_update(); }, this);
  root->addWidget(status_area_, 3, 0);
}

// ---- AppView ----

void MainWindow::set_status(const std::string& text) {
  status_area_->set_status(QString::fromStdString(text));
}

void MainWindow::set_status_tooltip(const std::string& text) {
  status_area_->set_status_tooltip(QString::fromStdString(text));
}

void MainWindow::notify(const std::string& title, const std::string& message) {
  dialogs_->warn(this, QString::fromStdString(title), QString::fromStdString(message));
}

void MainWindow::set_progress(double fraction) {
  status_area_->set_progress(fraction);
}
void MainWindow::busy_bar(bool on) {
  status_area_->busy_bar(on);
}

void MainWindow::set_busy(bool busy) {
  speak_->set_busy(busy);
  settings_->set_busy(busy);
}

void MainWindow::set_synth_picker_enabled(bool enabled) {
  settings_->set_synth_picker_enabled(enabled);
}

void MainWindow::show_update_banner(const std::string& text) {
  status_area_->show_banner(QString::fromStdString(text));
}

void MainWindow::reflect_remote_active(bool remote) {
  settings_->reflect_remote_active(remote);
}

void MainWindow::show_device_choice(const std::string& label) {
  settings_->show_device_choice(label);
}
void MainWindow::show_quality_choice(const std::string& label) {
  settings_->show_quality_choice(label);
}
void MainWindow::show_speed_choice(const std::string& label) {
  settings_->show_speed_choice(label);
}

void MainWindow::set_voice_entries(const std::vector<std::string>& entries) {
  speak_->set_voice_entries(entries);
}
void MainWindow::show_voice(const std::string& name) {
  speak_->show_voice(name);
}
std::string MainWindow::voice_shown() const {
  return speak_->voice_shown();
}
std::string MainWindow::text_box() const {
  return speak_->text();
}

std::optional<std::filesystem::path> MainWindow::ask_save_wav_path() {
  return dialogs_->save_file(this, QStringLiteral("Save speech as WAV"),
                             {{QStringLiteral("WAV audio"), QStringLiteral("*.wav")}},
                             QStringLiteral(".wav"));
}

void MainWindow::show_tts_enabled(bool enabled) {
  bottom_->show_tts_enabled(enabled);
}

void MainWindow::library_changed() {
  for (const auto& listener : library_listeners_) {
    try {
      listener();
    } catch (...) {
      // One failing panel must not stop the others.
    }
  }
}

void MainWindow::destroy_window() {
  if (blocklist_win_) blocklist_win_->close();
  hide();
  QCoreApplication::quit();
}

// ---- Window actions ----

void MainWindow::open_library() {
  tabs_->setCurrentWidget(library_);
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::open_blocklist() {
  if (blocklist_win_) {
    blocklist_win_->show();
    blocklist_win_->raise();
    blocklist_win_->activateWindow();
    return;
  }
  blocklist_win_ = new BlocklistWindow(this);  // deletes itself when closed
  blocklist_win_->show();
}

BlocklistWindow* MainWindow::blocklist_window() const {
  return blocklist_win_.data();
}

void MainWindow::add_library_listener(std::function<void()> listener) {
  library_listeners_.push_back(std::move(listener));
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  status_area_->fit_wrap(event->size().width());
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The application object runs the close steps and ends the process.
  event->ignore();
  app_._on_close();
}

}  // namespace lirra
