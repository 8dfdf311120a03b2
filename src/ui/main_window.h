#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "core/app_view.h"

class QTabWidget;

namespace lirra {

class BitsAlertsWindow;
class BlocklistWindow;
class RewardsWindow;
class BottomBar;
class HotkeysSection;
class AutomationSection;
class OutputDeviceRows;
class Dialogs;
class LibraryFrame;
class LirraApp;
class OverlayTab;
class QueuePanel;
class ScrollPage;
class SettingsTab;
class SpeakTab;
class StatusArea;
class StreamTab;
class TwitchTab;
class ViewerVoicesWindow;
class YouTubeTab;
class SynthHostControls;

// The main window: a shell that lays out the header, the six tabs, the bottom bar, the status
// line, the progress bar and the update banner, and hands every user action to LirraApp. It is
// the application object's AppView.
class MainWindow : public QWidget, public AppView {
  Q_OBJECT

 public:
  static constexpr int WIDTH = 720;
  static constexpr int HEIGHT = 820;
  static constexpr int MIN_WIDTH = 600;
  static constexpr int MIN_HEIGHT = 600;
  // Tab titles, in order.
  static constexpr const char* TAB_TITLES[] = {"Speak",   "Library", "Twitch",
                                               "YouTube", "Overlay", "Settings"};

  MainWindow(LirraApp& app, std::shared_ptr<Dialogs> dialogs, QWidget* parent = nullptr);
  ~MainWindow() override;

  // ---- AppView ----
  void set_status(const std::string& text) override;
  void set_status_tooltip(const std::string& text) override;
  void notify(const std::string& title, const std::string& message) override;
  void set_progress(double fraction) override;
  void busy_bar(bool on) override;
  void set_busy(bool busy) override;
  void set_synth_picker_enabled(bool enabled) override;
  void show_update_banner(const std::string& text) override;
  void reflect_remote_active(bool remote) override;
  void show_host_status(const std::string& text) override;
  void show_host_mode(bool on) override;
  void show_device_choice(const std::string& label) override;
  void show_quality_choice(const std::string& label) override;
  void show_speed_choice(const std::string& label) override;
  void set_voice_entries(const std::vector<std::string>& entries) override;
  void show_voice(const std::string& name) override;
  std::string voice_shown() const override;
  std::string text_box() const override;
  std::optional<std::filesystem::path> ask_save_wav_path() override;
  void show_tts_enabled(bool enabled) override;
  void library_changed() override;
  void hotkeys_changed() override;
  void output_devices_changed() override;
  void destroy_window() override;
  void show_stream_button(const std::string& provider, const std::string& text,
                          bool enabled) override;
  void show_stream_status(const std::string& provider, const std::string& text) override;
  void show_reading_enabled(const std::string& kind, bool on) override;
  void show_chat_cmd_only(const std::string& provider, bool on) override;
  void show_queue(const QueueDisplay& display) override;

  // Selects the Library tab and brings the window to the front.
  void open_library();
  // Opens the Blocklist window, or focuses it when it is open.
  void open_blocklist();
  // The Channel rewards window (needs a live Twitch connection) and the Bits alerts window;
  // each opens once and is focused on a second request.
  void open_rewards();
  void open_bits_alerts();
  RewardsWindow* rewards_window() const;
  BitsAlertsWindow* bits_alerts_window() const;
  // The Viewer voices window, from either stream tab; opens once, focused on a second request.
  void open_viewer_voices();
  ViewerVoicesWindow* viewer_voices_window() const;
  // Called after every library change (stream panels refresh their sound and media menus).
  void add_library_listener(std::function<void()> listener);

  // Builds the five tabs besides Speak, once; the window does it itself right after its first
  // paint. Every accessor of those tabs builds them first.
  void build_pages();

  QTabWidget* tabs() const { return tabs_; }
  SpeakTab* speak_tab() const { return speak_; }
  LibraryFrame* library_frame() const { return pages().library_; }
  ScrollPage* twitch_page() const;
  ScrollPage* youtube_page() const;
  TwitchTab* twitch_tab() const { return pages().twitch_; }
  YouTubeTab* youtube_tab() const { return pages().youtube_; }
  ScrollPage* overlay_page() const { return pages().overlay_; }
  OverlayTab* overlay_tab() const { return pages().overlay_tab_; }
  SettingsTab* settings_tab() const { return pages().settings_; }
  SynthHostControls* synth_host_controls() const { return pages().host_controls_; }
  BottomBar* bottom_bar() const { return bottom_; }
  HotkeysSection* hotkeys_section() const { return pages().hotkeys_; }
  AutomationSection* automation_section() const { return pages().automation_; }
  OutputDeviceRows* output_rows() const { return pages().output_rows_; }
  StatusArea* status_area() const { return status_area_; }
  QueuePanel* queue_panel() const { return queue_panel_; }
  BlocklistWindow* blocklist_window() const;
  Dialogs& dialogs() const { return *dialogs_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  // This window with its tabs built.
  MainWindow& pages() const;
  // Puts a built tab in place of its empty page.
  void show_page(int index, QWidget* page);
  void restore_geometry();
  void remember_geometry();
  StreamTab* stream_tab(const std::string& provider) const;
  void build_overlay();

  LirraApp& app_;
  std::shared_ptr<Dialogs> dialogs_;
  QTabWidget* tabs_ = nullptr;
  SpeakTab* speak_ = nullptr;
  LibraryFrame* library_ = nullptr;
  TwitchTab* twitch_ = nullptr;
  YouTubeTab* youtube_ = nullptr;
  ScrollPage* overlay_ = nullptr;
  OverlayTab* overlay_tab_ = nullptr;
  SettingsTab* settings_ = nullptr;
  SynthHostControls* host_controls_ = nullptr;
  BottomBar* bottom_ = nullptr;
  HotkeysSection* hotkeys_ = nullptr;
  AutomationSection* automation_ = nullptr;
  OutputDeviceRows* output_rows_ = nullptr;
  StatusArea* status_area_ = nullptr;
  QueuePanel* queue_panel_ = nullptr;
  QPointer<BlocklistWindow> blocklist_win_;
  QPointer<RewardsWindow> rewards_win_;
  QPointer<BitsAlertsWindow> bits_win_;
  QPointer<ViewerVoicesWindow> viewers_win_;
  std::vector<std::function<void()>> library_listeners_;
  bool pages_built_ = false;
  bool busy_ = false;
};

}  // namespace lirra
