#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "core/app_view.h"

class QTabWidget;

namespace lirra {

class BlocklistWindow;
class BottomBar;
class Dialogs;
class LibraryFrame;
class LirraApp;
class ScrollPage;
class SettingsTab;
class SpeakTab;
class StatusArea;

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
  void destroy_window() override;

  // Selects the Library tab and brings the window to the front.
  void open_library();
  // Opens the Blocklist window, or focuses it when it is open.
  void open_blocklist();
  // Called after every library change (stream panels refresh their sound and media menus).
  void add_library_listener(std::function<void()> listener);

  QTabWidget* tabs() const { return tabs_; }
  SpeakTab* speak_tab() const { return speak_; }
  LibraryFrame* library_frame() const { return library_; }
  ScrollPage* twitch_page() const { return twitch_; }
  ScrollPage* youtube_page() const { return youtube_; }
  ScrollPage* overlay_page() const { return overlay_; }
  SettingsTab* settings_tab() const { return settings_; }
  BottomBar* bottom_bar() const { return bottom_; }
  StatusArea* status_area() const { return status_area_; }
  BlocklistWindow* blocklist_window() const;
  Dialogs& dialogs() const { return *dialogs_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();

  LirraApp& app_;
  std::shared_ptr<Dialogs> dialogs_;
  QTabWidget* tabs_ = nullptr;
  SpeakTab* speak_ = nullptr;
  LibraryFrame* library_ = nullptr;
  ScrollPage* twitch_ = nullptr;
  ScrollPage* youtube_ = nullptr;
  ScrollPage* overlay_ = nullptr;
  SettingsTab* settings_ = nullptr;
  BottomBar* bottom_ = nullptr;
  StatusArea* status_area_ = nullptr;
  QPointer<BlocklistWindow> blocklist_win_;
  std::vector<std::function<void()>> library_listeners_;
};

}  // namespace lirra
