#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace lirra {

// The "Blocked words" window: edits the word blocklist directly (every change is one small
// local file write, so it needs no worker). Keeps no copy of the list; each refresh reads it.
class BlocklistWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int MIN_WIDTH = 320;
  static constexpr int MIN_HEIGHT = 340;

  // A top-level window, transient for `owner` and not modal.
  explicit BlocklistWindow(QWidget* owner);

  void add_from_entry();
  void add_starter_list();
  void remove_word(const std::string& word);

  QLineEdit* entry() const { return entry_; }
  QComboBox* preset_menu() const { return preset_menu_; }
  QLabel* status() const { return status_; }

 private:
  void refresh();
  // Runs a store change; a failed write is shown in the status line instead of ending the app.
  bool saved(const std::function<void()>& change);

  QComboBox* preset_menu_ = nullptr;
  QLineEdit* entry_ = nullptr;
  QScrollArea* list_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace lirra
