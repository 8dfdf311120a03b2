#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/scroll_page.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;

namespace lirra {

class Dialogs;

// What the Settings tab shows when it is built.
struct SettingsModel {
  std::optional<std::string> stored_device;  // "cuda", "mps", "cpu" or none
  std::string quant;                         // "q8_0" / "q4_k"
  std::string backend;                       // "standard" / "server"
  bool speed_available = false;              // the resident server program is present
  std::string synth_location;                // "local" / "remote"
  std::string remote_label;
  bool auto_update_on = false;
  std::string update_feed;
  std::filesystem::path data_dir;
  std::string version;
};

namespace settings_ui {
inline constexpr const char* THIS_PC = "This PC";
inline constexpr const char* MANUAL = "Manual...";
// "GPU" for a stored "cuda" or "mps", else "CPU".
std::string device_label(const std::optional<std::string>& stored_device);
// "High" for "q8_0", else "Light".
std::string quality_label(const std::string& quant);
// "Fast" for the resident server backend, else "Standard".
std::string speed_label(const std::string& backend);
// The "Synthesize on:" value: the remote label when remote with a label, else "This PC".
std::string synth_shown(const std::string& location, const std::string& remote_label);
// The "Synthesize on:" entries offered.
std::vector<std::string> synth_values(const std::string& location, const std::string& remote_label);
}  // namespace settings_ui

// The Settings tab: the Engine section, Moderation, "Updates & data" with its housekeeping
// actions, a place for the global hotkeys block, and the footer.
class SettingsTab : public ScrollPage {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void(const std::string&)> device_changed;
    std::function<void(const std::string&)> quality_changed;
    std::function<void(const std::string&)> speed_changed;
    std::function<void(const std::string&)> synth_target_changed;
    std::function<void()> open_blocklist;
    // Blocking; runs on the "lirra-manual-update" worker. The staged version, or nullopt.
    std::function<std::optional<std::string>()> check_updates;
    // UI thread: an update was staged by the manual check.
    std::function<void(const std::string& version)> update_ready;
  };

  SettingsTab(const SettingsModel& model, Handlers handlers, std::shared_ptr<Dialogs> dialogs,
              QWidget* parent = nullptr);

  // Disables or enables Device, Quality, Speed (when present) and "Synthesize on".
  void set_busy(bool busy);
  void set_synth_picker_enabled(bool enabled);
  // Synthesis runs on a LAN host: the local engine controls stay greyed out until it does not.
  void reflect_remote_active(bool remote);
  // Show a value without calling the handler.
  void show_device_choice(const std::string& label);
  void show_quality_choice(const std::string& label);
  void show_speed_choice(const std::string& label);

  // Housekeeping actions.
  void on_check_updates();
  void open_data_folder();
  void open_log();

  QComboBox* device_menu() const { return device_menu_; }
  QComboBox* quality_menu() const { return quality_menu_; }
  QComboBox* speed_menu() const { return speed_menu_; }  // null when not offered
  QComboBox* synth_menu() const { return synth_menu_; }
  QPushButton* check_btn() const { return check_btn_; }
  QLabel* about_status() const { return about_status_; }
  // The Engine section's grid: LAN-host rows go below row 2.
  QGridLayout* engine_grid() const { return engine_grid_; }
  // Where the "Global hotkeys" section is built (between "Updates & data" and the footer).
  QWidget* hotkeys_slot() const { return hotkeys_slot_; }
  // Where the "Automation API" section is built (below the hotkeys).
  QWidget* automation_slot() const { return automation_slot_; }

 private:
  void after_check_updates(const std::optional<std::string>& version);

  Handlers handlers_;
  std::shared_ptr<Dialogs> dialogs_;
  std::filesystem::path data_dir_;
  QGridLayout* engine_grid_ = nullptr;
  QComboBox* device_menu_ = nullptr;
  QComboBox* quality_menu_ = nullptr;
  QComboBox* speed_menu_ = nullptr;
  QComboBox* synth_menu_ = nullptr;
  QPushButton* check_btn_ = nullptr;
  QLabel* about_status_ = nullptr;
  QWidget* hotkeys_slot_ = nullptr;
  QWidget* automation_slot_ = nullptr;
  bool busy_ = false;
  bool remote_ = false;
};

}  // namespace lirra
