#pragma once

#include <QObject>

#include <string>

#include "audio/output_role.h"

class QComboBox;
class QGridLayout;
class QWidget;

namespace lirra {

class LirraApp;

// The Settings rows "Speech output" and "Alerts output": each offers "System default" and the
// devices the sound server lists, by description. A chosen device that is not connected stays
// shown (and chosen) as "… (not connected)". The choices live in the application object;
// refresh() shows its device list again.
class OutputDeviceRows : public QObject {
 public:
  static constexpr const char* SYSTEM_DEFAULT = "System default";

  // Builds both rows into `grid` at `row` and the row after it (label in column 0, menu beside).
  OutputDeviceRows(LirraApp& app, QGridLayout* grid, int row, QWidget* parent);

  void refresh();

  QComboBox* menu(OutputRole role) const;

 private:
  QComboBox* add_row(QGridLayout* grid, int row, OutputRole role, QWidget* parent);
  void fill(QComboBox* menu, OutputRole role);

  LirraApp& app_;
  QComboBox* speech_menu_ = nullptr;
  QComboBox* alerts_menu_ = nullptr;
};

}  // namespace lirra
