#include "ui/synth_host_controls.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "base/text.h"
#include "core/lirra_app.h"
#include "lan/host_picker.h"
#include "ui/dialogs.h"
#include "ui/settings_tab.h"
#include "ui/switch_button.h"
#include "ui/widgets.h"
#include "ui/wrap_label.h"

namespace lirra {

using widgets::q;

SynthHostControls::SynthHostControls(LirraApp& app, std::shared_ptr<Dialogs> dialogs,
                                     QComboBox* synth_menu, QWidget* parent)
    : QWidget(parent), app_(app), dialogs_(std::move(dialogs)), menu_(synth_menu) {
  setObjectName(QStringLiteral("synth_host_controls"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->setSpacing(6);
  if (app_.local_synth_available()) {
    host_switch_ = new Switch(QStringLiteral("Let other PCs synthesize here"), this);
    host_switch_->setObjectName(QStringLiteral("host_switch"));
    host_switch_->setChecked(app_.host_mode());
    code_switch_ = new Switch(QStringLiteral("Require pairing code"), this);
    code_switch_->setObjectName(QStringLiteral("host_code_switch"));
    code_switch_->setChecked(app_.host_require_code());
    host_status_ = widgets::wrap_label(QString(), "gray60", this, 560);
    host_status_->setObjectName(QStringLiteral("host_status"));
    layout->addWidget(host_switch_, 0, Qt::AlignLeft);
    layout->addWidget(code_switch_, 0, Qt::AlignLeft);
    layout->addWidget(host_status_);
    connect(host_switch_, &Switch::toggled, this,
            [this](bool on) { app_._on_host_mode_toggled(on); });
    connect(code_switch_, &Switch::toggled, this,
            [this](bool on) { app_._on_host_require_code_toggled(on); });
    show_host_status(app_.host_status_text());
  } else {
    hide();
  }

  app_._start_discovery();
  refresh_menu();
  refresh_timer_.setInterval(REFRESH_MS);
  connect(&refresh_timer_, &QTimer::timeout, this, [this] { refresh_menu(); });
  refresh_timer_.start();
}

std::string SynthHostControls::current_choice() const {
  return settings_ui::synth_shown(app_.synth_location(), app_.remote_label());
}

void SynthHostControls::refresh_menu() {
  const auto labelled = lan::label_hosts(app_.discovered_hosts());
  servers_by_label_.clear();
  std::vector<std::string> labels;
  for (const auto& [label, host] : labelled) {
    servers_by_label_.emplace(label, host);
    labels.push_back(label);
  }
  const std::string remote = app_.synth_location() == "remote" ? app_.remote_label() : "";
  const std::string shown = menu_->currentText().toStdString();
  show_choices(lan::keep_choice(lan::picker_choices(remote, labels), shown), shown);
}

void SynthHostControls::show_choices(const std::vector<std::string>& choices,
                                     const std::string& shown) {
  const QSignalBlocker block(menu_);
  if (choices != last_choices_) {
    menu_->clear();
    for (const auto& choice : choices) menu_->addItem(q(choice));
    last_choices_ = choices;
  }
  const int index = menu_->findText(q(shown));
  if (index >= 0) menu_->setCurrentIndex(index);
}

void SynthHostControls::put_back() {
  refresh_menu();
  const QSignalBlocker block(menu_);
  const int index = menu_->findText(q(current_choice()));
  if (index >= 0) menu_->setCurrentIndex(index);
}

void SynthHostControls::on_target_chosen(const std::string& choice) {
  if (choice == lan::THIS_PC) {
    app_._use_local_synthesis();
    put_back();
    return;
  }
  std::string host;
  int port = lan::DEFAULT_PORT;
  std::string label;
  bool needs_code = false;
  if (choice == lan::MANUAL) {
    const auto answer = dialogs_->ask_text(this, QStringLiteral("Remote synthesis"),
                                           QStringLiteral("Host (or host:port) of the synthesis "
                                                          "machine:"));
    const lan::HostPort target = lan::parse_host_port(answer ? answer->toStdString() : "");
    if (target.host.empty()) return put_back();
    host = target.host;
    port = target.port;
    label = host + ":" + std::to_string(port);
  } else {
    const auto it = servers_by_label_.find(choice);
    if (it == servers_by_label_.end()) return put_back();
    host = it->second.host;
    port = it->second.port;
    needs_code = it->second.auth;
    label = choice;
  }
  // A code goes only to the host it was entered for; a new host asks for its own.
  std::string code = app_.remote_code_for(host, port);
  if (needs_code) {
    const auto answer =
        dialogs_->ask_text(this, QStringLiteral("Pairing code"),
                           QStringLiteral("Enter the pairing code shown on %1:").arg(q(label)));
    if (!answer) return put_back();
    code = trim(answer->toStdString());
  }
  app_._use_remote_synthesis(host, port, code, label);
  put_back();
}

void SynthHostControls::show_host_status(const std::string& text) {
  if (host_status_) host_status_->setText(q(text));
}

void SynthHostControls::show_host_mode(bool on) {
  if (!host_switch_) return;
  const QSignalBlocker block(host_switch_);
  host_switch_->setChecked(on);
}

}  // namespace lirra
