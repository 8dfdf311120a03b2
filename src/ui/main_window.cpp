#include "ui/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <iterator>

#include "core/lirra_app.h"
#include "overlay/overlay_server.h"
#include "store/paths.h"
#include "ui/automation_section.h"
#include "ui/bits_alerts_window.h"
#include "ui/blocklist_window.h"
#include "ui/bottom_bar.h"
#include "ui/brand_header.h"
#include "ui/branding.h"
#include "ui/dialogs.h"
#include "ui/hotkeys_section.h"
#include "ui/library_frame.h"
#include "ui/library_wiring.h"
#include "ui/output_device_rows.h"
#include "ui/overlay_tab.h"
#include "ui/queue_panel.h"
#include "ui/rewards_window.h"
#include "ui/scroll_page.h"
#include "ui/settings_tab.h"
#include "ui/speak_tab.h"
#include "ui/status_area.h"
#include "ui/synth_host_controls.h"
#include "ui/twitch_tab.h"
#include "ui/viewer_voices_window.h"
#include "ui/window_placement.h"
#include "ui/youtube_tab.h"

namespace lirra {
namespace {

// Places a widget in a root-grid row with its outer padding (sideways; top, bottom); the cell's
// layout takes more widgets under it.
QVBoxLayout* place(QGridLayout* root, int row, QWidget* widget, int side, int top, int bottom) {
  auto* cell = new QVBoxLayout();
  cell->setContentsMargins(side, top, side, bottom);
  cell->setSpacing(6);
  cell->addWidget(widget, 1);
  root->addLayout(cell, row, 0);
  return cell;
}

// A tab widget whose least size holds its largest page's least size: with the theme's padded
// pane, Qt's own estimate leaves the pages a few pixels less than they need.
class TabArea : public QTabWidget {
 public:
  using QTabWidget::QTabWidget;

  QSize minimumSizeHint() const override {
    const QSize least = QTabWidget::minimumSizeHint();
    const auto* pages = findChild<const QStackedWidget*>();
    if (!pages) return least;
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    option.rect = QRect(QPoint(0, 0), least);
    const QRect inside = style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
    const QSize chrome = least - inside.size();
    return least.expandedTo(pages->minimumSizeHint() + chrome);
  }
};

}  // namespace

MainWindow::MainWindow(LirraApp& app, std::shared_ptr<Dialogs> dialogs, QWidget* parent)
    : QWidget(parent), app_(app), dialogs_(std::move(dialogs)) {
  setObjectName(QStringLiteral("main_window"));
  setWindowTitle(QString::fromStdString(app_.title()));
  branding::apply_window_icon(this);
  resize(WIDTH, HEIGHT);
  setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
  restore_geometry();
  build();
  placement::keep_content_size(this, QSize(MIN_WIDTH, MIN_HEIGHT));
}

// The size and place of the last run, moved back onto the screen (and shrunk to it) when the
// screen is now smaller or gone.
void MainWindow::restore_geometry() {
  const auto stored = app_.window_geometry();
  if (!stored) return;
  const QRect wanted(stored->x, stored->y, stored->width, stored->height);
  setGeometry(
      placement::fit_inside(wanted, placement::screen_area_at(wanted.center()), minimumSize()));
  if (stored->maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::remember_geometry() {
  const bool maximized = isMaximized();
  const QRect normal = maximized && normalGeometry().isValid() ? normalGeometry() : geometry();
  app_._remember_window_geometry(
      {normal.x(), normal.y(), normal.width(), normal.height(), maximized});
}

// The children go after this body: a line edit losing focus then may still call into the app,
// which must no longer call back into a half-destroyed window.
MainWindow::~MainWindow() {
  app_.detach_view(this);
}

// What the first frame shows: the header, the tab bar, the Speak tab, the bottom bar and the
// status lines. The other five tabs start as empty pages and are built right after the first
// paint (build_pages), so the window appears as fast as a bare one.
void MainWindow::build() {
  auto* root = new QGridLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->setColumnStretch(0, 1);

  place(root, 0, new BrandHeader(this), 16, 10, 2);
  root->setRowStretch(1, 1);
  tabs_ = new TabArea(this);
  tabs_->setObjectName(QStringLiteral("tabs"));
  tabs_->setDocumentMode(false);
  QVBoxLayout* tabs_cell = place(root, 1, tabs_, 8, 6, 0);

  speak_ = new SpeakTab(
      {
          .speak = [this] { app_._on_speak(); },
          .save = [this] { app_._on_save(); },
          .voice_changed = [this](const std::string& choice) { app_._on_voice_changed(choice); },
      },
      tabs_);
  tabs_->addTab(speak_, QString::fromLatin1(TAB_TITLES[0]));
  for (size_t i = 1; i < std::size(TAB_TITLES); ++i) {
    tabs_->addTab(new QWidget(tabs_), QString::fromLatin1(TAB_TITLES[i]));
  }

  // ---- The queue, under the tabs (in their cell) and above the bottom bar ----
  queue_panel_ = new QueuePanel(
      {
          .skip = [this] { app_._skip_current(false); },
          .clear = [this] { app_._queue_clear(); },
          .pause = [this] { app_._queue_pause(); },
          .resume = [this] { app_._queue_resume(); },
          .remove = [this](ItemId id) { app_._queue_remove(id); },
          .replay = [this](ItemId id) { app_._queue_replay(id); },
          .mute = [this](const ItemOrigin& viewer) { app_._mute_viewer(viewer); },
          .unmute = [this](const MutedViewer& v) { app_._unmute_viewer(v.service, v.login); },
      },
      this);
  tabs_cell->addWidget(queue_panel_);
  queue_panel_->show_queue(app_.queue_display());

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
  installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Once the first frame is drawn, the rest of the window is built.
  if (watched == this && event->type() == QEvent::Paint && !pages_built_) {
    removeEventFilter(this);
    QTimer::singleShot(0, this, [this] { build_pages(); });
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::show_page(int index, QWidget* page) {
  QWidget* empty = tabs_->widget(index);
  const bool current = tabs_->currentIndex() == index;
  const QSignalBlocker quiet(tabs_);
  tabs_->removeTab(index);
  tabs_->insertTab(index, page, QString::fromLatin1(TAB_TITLES[index]));
  if (current) tabs_->setCurrentIndex(index);
  delete empty;
}

// The order matters: later steps read widgets made by earlier ones.
void MainWindow::build_pages() {
  if (pages_built_) return;
  pages_built_ = true;
  library_ = new LibraryFrame(
      make_library_callbacks([this](const std::string& a) { app_._test_reward_action(a); },
                             [this] { app_._on_library_change(); }),
      dialogs_, tabs_);
  show_page(1, library_);

  // ---- Stream tabs ----
  twitch_ = new TwitchTab(app_,
                          {
                              .open_rewards = [this] { open_rewards(); },
                              .open_bits_alerts = [this] { open_bits_alerts(); },
                          },
                          tabs_);
  show_page(2, twitch_);
  youtube_ = new YouTubeTab(app_, tabs_);
  show_page(3, youtube_);
  twitch_->set_peer(youtube_);
  youtube_->set_peer(twitch_);
  for (StreamTab* tab : {static_cast<StreamTab*>(twitch_), static_cast<StreamTab*>(youtube_)}) {
    tab->set_open_viewer_voices([this] { open_viewer_voices(); });
  }
  add_library_listener([this] {
    twitch_->refresh_menus();
    youtube_->refresh_menus();
    if (bits_win_) bits_win_->refresh_actions();
    if (viewers_win_) viewers_win_->refresh();
  });
  // Stored sessions reconnect silently a second after the window is built.
  QTimer::singleShot(1000, this, [this] { app_._auto_connect_streams(); });
  overlay_ = new ScrollPage(tabs_);
  overlay_->setObjectName(QStringLiteral("overlay_page"));
  build_overlay();
  show_page(4, overlay_);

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
          .synth_target_changed =
              [this](const std::string& c) {
                if (host_controls_) host_controls_->on_target_chosen(c);
              },
          .open_blocklist = [this] { open_blocklist(); },
          // The application object lives as long as the process, so the worker may use it.
          .check_updates = [app = &app_] { return app->check_and_download_update(); },
          .update_ready = [this](const std::string& v) { app_._on_update_ready(v); },
      },
      dialogs_, tabs_);
  // ---- LAN synthesis: the picker's choices and the hosting switches ----
  host_controls_ = new SynthHostControls(app_, dialogs_, settings_->synth_menu(), settings_);
  settings_->engine_grid()->addWidget(host_controls_, 3, 0);
  // ---- Audio output devices ----
  output_rows_ = new OutputDeviceRows(app_, settings_->engine_grid(), 4, settings_);

  // ---- Global hotkeys ----
  hotkeys_ = new HotkeysSection(app_, settings_->hotkeys_slot());
  settings_->hotkeys_slot()->layout()->addWidget(hotkeys_);
  // ---- Automation API ----
  automation_ = new AutomationSection(app_, settings_->automation_slot());
  settings_->automation_slot()->layout()->addWidget(automation_);
  settings_->set_busy(busy_);
  show_page(5, settings_);
}

MainWindow& MainWindow::pages() const {
  auto* self = const_cast<MainWindow*>(this);
  self->build_pages();
  return *self;
}

// ---- Overlay ----

void MainWindow::build_overlay() {
  const bool live = app_._start_overlay_at_launch();
  OverlayTab::Model model{
      .style = app_.overlay_server().style(), .audio_output = app_.audio_output(), .live = live};
  overlay_tab_ = new OverlayTab(
      model,
      {
          .toggle = [this](bool on) { return app_._toggle_overlay(on); },
          .url = [this] { return app_.overlay_server().url(); },
          .apply = [this](
                       const std::string& key,
                       const std::string& value) { return app_._apply_overlay_style(key, value); },
          .audio_output = [this](const std::string& output) { app_._on_audio_output(output); },
          .status = [this](const std::string& text) { app_._set_status(text); },
      },
      dialogs_, overlay_->content());
  overlay_->grid()->addWidget(overlay_tab_, 0, 0);
  overlay_->grid()->setRowStretch(1, 1);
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
  // Kept for a Settings tab that is not built yet.
  busy_ = busy;
  speak_->set_busy(busy);
  if (settings_) settings_->set_busy(busy);
}

void MainWindow::set_synth_picker_enabled(bool enabled) {
  settings_tab()->set_synth_picker_enabled(enabled);
}

void MainWindow::show_update_banner(const std::string& text) {
  status_area_->show_banner(QString::fromStdString(text));
}

void MainWindow::reflect_remote_active(bool remote) {
  settings_tab()->reflect_remote_active(remote);
}

void MainWindow::show_host_status(const std::string& text) {
  synth_host_controls()->show_host_status(text);
}
void MainWindow::show_host_mode(bool on) {
  synth_host_controls()->show_host_mode(on);
}

void MainWindow::output_devices_changed() {
  output_rows()->refresh();
}

void MainWindow::show_device_choice(const std::string& label) {
  settings_tab()->show_device_choice(label);
}
void MainWindow::show_quality_choice(const std::string& label) {
  settings_tab()->show_quality_choice(label);
}
void MainWindow::show_speed_choice(const std::string& label) {
  settings_tab()->show_speed_choice(label);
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
  build_pages();
  for (const auto& listener : library_listeners_) {
    try {
      listener();
    } catch (...) {
      // One failing panel must not stop the others.
    }
  }
}

void MainWindow::hotkeys_changed() {
  hotkeys_section()->refresh();
}

void MainWindow::destroy_window() {
  remember_geometry();
  if (blocklist_win_) blocklist_win_->close();
  if (rewards_win_) rewards_win_->close();
  if (bits_win_) bits_win_->close();
  if (viewers_win_) viewers_win_->close();
  hide();
  QCoreApplication::quit();
}

// ---- Stream tabs ----

ScrollPage* MainWindow::twitch_page() const {
  return twitch_tab();
}

ScrollPage* MainWindow::youtube_page() const {
  return youtube_tab();
}

StreamTab* MainWindow::stream_tab(const std::string& provider) const {
  if (provider == "youtube") return youtube_tab();
  return twitch_tab();
}

void MainWindow::show_stream_button(const std::string& provider, const std::string& text,
                                    bool enabled) {
  stream_tab(provider)->show_connect_button(QString::fromStdString(text), enabled);
}

void MainWindow::show_stream_status(const std::string& provider, const std::string& text) {
  stream_tab(provider)->show_status(QString::fromStdString(text));
}

void MainWindow::show_queue(const QueueDisplay& display) {
  queue_panel_->show_queue(display);
}

void MainWindow::show_reading_enabled(const std::string& kind, bool on) {
  twitch_tab()->show_kind_enabled(kind, on);
  youtube_tab()->show_kind_enabled(kind, on);
}

void MainWindow::show_chat_cmd_only(const std::string& provider, bool on) {
  stream_tab(provider)->show_command_only(on);
}

// ---- Window actions ----

void MainWindow::open_library() {
  tabs_->setCurrentWidget(library_frame());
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

namespace {

// Shows an open window again and brings it to the front.
void focus_window(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

void MainWindow::open_rewards() {
  const auto session = app_.live_session("twitch");
  if (!session || session->app_session.empty()) {
    app_._set_status("Connect Twitch first to manage channel rewards.");
    return;
  }
  if (rewards_win_) {
    focus_window(rewards_win_);
    return;
  }
  RewardsCallbacks callbacks;
  callbacks.list_voices = voice_names;
  callbacks.list_sounds = sound_names;
  callbacks.list_media = media_names;
  callbacks.open_library = [this] { open_library(); };
  callbacks.test_action = [this](const std::string& action) { app_._test_reward_action(action); };
  rewards_win_ = new RewardsWindow(this, *session, std::move(callbacks), dialogs_);
  rewards_win_->show();
}

void MainWindow::open_bits_alerts() {
  if (bits_win_) {
    focus_window(bits_win_);
    return;
  }
  BitsAlertsCallbacks callbacks;
  callbacks.list_voices = voice_names;
  callbacks.list_sounds = sound_names;
  callbacks.list_media = media_names;
  callbacks.test_action = [this](const std::string& action) { app_._test_reward_action(action); };
  callbacks.on_change = [this] { app_._push_bits_alerts(); };
  bits_win_ = new BitsAlertsWindow(this, std::move(callbacks), dialogs_);
  bits_win_->show();
}

void MainWindow::open_viewer_voices() {
  if (viewers_win_) {
    focus_window(viewers_win_);
    return;
  }
  viewers_win_ = new ViewerVoicesWindow(this);  // deletes itself when closed
  viewers_win_->show();
}

ViewerVoicesWindow* MainWindow::viewer_voices_window() const {
  return viewers_win_.data();
}

RewardsWindow* MainWindow::rewards_window() const {
  return rewards_win_.data();
}

BitsAlertsWindow* MainWindow::bits_alerts_window() const {
  return bits_win_.data();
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
  remember_geometry();
  app_._on_close();
}

}  // namespace lirra
