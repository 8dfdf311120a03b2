#pragma once

#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lan/discovery.h"

class QComboBox;
class QLabel;

namespace lirra {

class Dialogs;
class LirraApp;
class Switch;

// Where this machine's speech is synthesized and whether it synthesizes for others: drives the
// Settings tab's "Synthesize on:" picker (this PC, the hosts discovery hears, a manual entry,
// the pairing-code prompt) and, when this machine can synthesize, shows the hosting switches and
// their status line.
class SynthHostControls : public QWidget {
  Q_OBJECT

 public:
  static constexpr int REFRESH_MS = 3000;

  // `synth_menu` is the Settings tab's picker; the controls fill and follow it.
  SynthHostControls(LirraApp& app, std::shared_ptr<Dialogs> dialogs, QComboBox* synth_menu,
                    QWidget* parent = nullptr);

  // The user picked `choice` in the picker.
  void on_target_chosen(const std::string& choice);
  // Rebuilds the picker's choices from what discovery hears now.
  void refresh_menu();
  void show_host_status(const std::string& text);
  void show_host_mode(bool on);

  Switch* host_switch() const { return host_switch_; }  // null without local synthesis
  Switch* code_switch() const { return code_switch_; }
  QLabel* host_status() const { return host_status_; }

 private:
  std::string current_choice() const;
  void show_choices(const std::vector<std::string>& choices, const std::string& shown);
  void put_back();

  LirraApp& app_;
  std::shared_ptr<Dialogs> dialogs_;
  QComboBox* menu_;
  Switch* host_switch_ = nullptr;
  Switch* code_switch_ = nullptr;
  QLabel* host_status_ = nullptr;
  QTimer refresh_timer_;
  std::map<std::string, lan::ListedHost> servers_by_label_;
  std::vector<std::string> last_choices_;
};

}  // namespace lirra
