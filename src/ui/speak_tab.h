#pragma once

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace lirra {

// The Speak tab: the text box, the voice picker, and Speak / Save WAV.
class SpeakTab : public QWidget {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void()> speak;
    std::function<void()> save;
    std::function<void(const std::string& choice)> voice_changed;
  };

  static constexpr const char* INITIAL_TEXT = "Hei! Kirjoita t\u00e4h\u00e4n teksti\u00e4.";
  static constexpr const char* INITIAL_VOICE = "Female 1";

  explicit SpeakTab(Handlers handlers, QWidget* parent = nullptr);

  std::string text() const;  // untrimmed
  void set_voice_entries(const std::vector<std::string>& entries);
  void show_voice(const std::string& name);  // without calling voice_changed
  std::string voice_shown() const;
  void set_busy(bool busy);

  QPlainTextEdit* textbox() const { return textbox_; }
  QComboBox* voice() const { return voice_; }
  QPushButton* speak_btn() const { return speak_btn_; }
  QPushButton* save_btn() const { return save_btn_; }

 private:
  Handlers handlers_;
  QPlainTextEdit* textbox_;
  QComboBox* voice_;
  QPushButton* speak_btn_;
  QPushButton* save_btn_;
};

}  // namespace lirra
