#pragma once

#include <QFrame>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lirra {

class LirraApp;

// The Settings tab's "Automation API" section: the switch, the address clients connect to, and
// the token (masked) with Copy and Regenerate.
class AutomationSection : public QFrame {
  Q_OBJECT

 public:
  AutomationSection(LirraApp& app, QWidget* parent = nullptr);

  // Shows the switch, address and token as the application object has them.
  void refresh();

  QCheckBox* enable_box() const { return enable_box_; }
  QLabel* address_label() const { return address_; }
  QLineEdit* token_entry() const { return token_; }
  QPushButton* copy_button() const { return copy_; }
  QPushButton* regenerate_button() const { return regenerate_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  LirraApp& app_;
  QCheckBox* enable_box_ = nullptr;
  QLabel* address_ = nullptr;
  QLineEdit* token_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* regenerate_ = nullptr;
};

}  // namespace lirra
