#pragma once

#include <QFrame>

#include <map>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lirra {

class LirraApp;

// The Settings tab's "Global hotkeys" section: the on/off check box, one row per hotkey action
// (label, combo entry, Record, Clear) and the status line. The rows' texts and the status live
// in the application object; refresh() shows them again.
class HotkeysSection : public QFrame {
  Q_OBJECT

 public:
  HotkeysSection(LirraApp& app, QWidget* parent = nullptr);

  // Re-reads every row's text and the status from the application object.
  void refresh();

  QCheckBox* enable_box() const { return enable_box_; }
  QLabel* status_label() const { return status_; }
  QLineEdit* entry(const std::string& key) const;
  QPushButton* record_button(const std::string& key) const;
  QPushButton* clear_button(const std::string& key) const;

 private:
  struct Row {
    QLineEdit* entry = nullptr;
    QPushButton* record = nullptr;
    QPushButton* clear = nullptr;
  };

  void add_row(QWidget* list, int row, const std::string& key, const std::string& label);

  LirraApp& app_;
  QCheckBox* enable_box_ = nullptr;
  QLabel* status_ = nullptr;
  std::map<std::string, Row> rows_;
};

}  // namespace lirra
