#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace lirra {

// The "Viewer voices" window: per viewer login, a voice of the library (or Random, or the Speak
// tab's voice) and a spoken name for {user}. Edits viewer_voices.json directly (each change is
// one small local write) and keeps no copy of it: every refresh reads it.
class ViewerVoicesWindow : public QWidget {
  Q_OBJECT

 public:
  // The voice menu's first entry: no voice of their own.
  static constexpr const char* TAB_VOICE = "Speak tab's voice";

  // A top-level window, transient for `owner` and not modal.
  explicit ViewerVoicesWindow(QWidget* owner);

  // Reads the store and the voice library again (the library changed, or another program did).
  void refresh();
  void add_from_entries();
  void choose_voice(const std::string& login, const QString& choice);
  void rename(const std::string& login, const QString& nick);
  void remove(const std::string& login);

  QLineEdit* login_entry() const { return login_; }
  QLineEdit* nick_entry() const { return nick_; }
  QComboBox* voice_menu() const { return voice_; }
  QLabel* status() const { return status_; }

 private:
  QComboBox* voice_menu_for(const std::string& stored, QWidget* parent) const;
  // The Speak tab's voice, "Random" and the library, with `stored` chosen (listed as missing when
  // the library no longer has it).
  static void fill_voice_menu(QComboBox* menu, const std::string& stored);
  // Runs a store change; a failed write is shown in the status line.
  bool saved(const std::function<void()>& change);

  QLineEdit* login_ = nullptr;
  QLineEdit* nick_ = nullptr;
  QComboBox* voice_ = nullptr;
  QScrollArea* list_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace lirra
