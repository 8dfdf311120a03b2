#include "ui/output_device_rows.h"

#include <QComboBox>
#include <QGridLayout>
#include <QSignalBlocker>

#include "core/lirra_app.h"
#include "ui/widgets.h"

namespace lirra {

namespace {

using widgets::q;

// Wide enough for a usual device name; a longer one is elided and shown whole as a tip.
constexpr int MENU_WIDTH = 260;
constexpr int MENU_CHARS = 28;

}  // namespace

OutputDeviceRows::OutputDeviceRows(LirraApp& app, QGridLayout* grid, int row, QWidget* parent)
    : QObject(parent), app_(app) {
  speech_menu_ = add_row(grid, row, OutputRole::Speech, parent);
  alerts_menu_ = add_row(grid, row + 1, OutputRole::Alerts, parent);
  refresh();
}

QComboBox* OutputDeviceRows::add_row(QGridLayout* grid, int row, OutputRole role, QWidget* parent) {
  auto* menu = new QComboBox(parent);
  menu->setObjectName(role == OutputRole::Speech ? QStringLiteral("speech_output_menu")
                                                 : QStringLiteral("alerts_output_menu"));
  menu->setMinimumWidth(MENU_WIDTH);
  menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  menu->setMinimumContentsLength(MENU_CHARS);
  // A captioned line of its own that reflows when the page is narrow.
  grid->addWidget(
      widgets::flow_row(
          {widgets::captioned(q(std::string(output_role_label(role)) + ":"), menu, parent)},
          parent),
      row, 0);
  connect(menu, &QComboBox::activated, this, [this, menu, role](int index) {
    app_._on_output_device(role, menu->itemData(index).toString().toStdString());
    menu->setToolTip(menu->currentText());
  });
  return menu;
}

void OutputDeviceRows::refresh() {
  fill(speech_menu_, OutputRole::Speech);
  fill(alerts_menu_, OutputRole::Alerts);
}

void OutputDeviceRows::fill(QComboBox* menu, OutputRole role) {
  const QSignalBlocker block(menu);
  const std::string chosen = app_.output_device(role);
  menu->clear();
  menu->addItem(QString::fromLatin1(SYSTEM_DEFAULT), QString());
  int current = 0;
  for (const auto& device : app_.output_devices()) {
    menu->addItem(q(device.description), q(device.id));
    if (device.id == chosen) current = menu->count() - 1;
  }
  if (!chosen.empty() && current == 0) {
    menu->addItem(q(app_.output_device_label(chosen) + " (not connected)"), q(chosen));
    current = menu->count() - 1;
  }
  menu->setCurrentIndex(current);
  menu->setToolTip(menu->currentText());
}

QComboBox* OutputDeviceRows::menu(OutputRole role) const {
  return role == OutputRole::Speech ? speech_menu_ : alerts_menu_;
}

}  // namespace lirra
