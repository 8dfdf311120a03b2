#pragma once

#include <QWidget>

#include <functional>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace lirra {

class LirraApp;
class Switch;

// The chat-cleaning switches of one stream tab (emotes, commands, repeats, mentions, the link
// word and the ignored viewers, all per service) and the viewer-voice controls that both tabs
// share (the window button, the automatic voice and the !voice command).
class ChatCleaningSection : public QWidget {
  Q_OBJECT

 public:
  ChatCleaningSection(LirraApp& app, std::string provider, QWidget* parent);

  // The "Viewer voices…" button's action.
  void set_open_viewer_voices(std::function<void()> open) { open_viewers_ = std::move(open); }
  // Called after a shared switch changed, so the other tab can show it.
  void set_on_shared_change(std::function<void()> changed) { shared_changed_ = std::move(changed); }
  // Shows the shared switches as the application holds them.
  void show_shared();
  // Stores every rule of this service as the controls show them.
  void save_rules();

  Switch* emotes_switch() const { return emotes_; }
  Switch* commands_switch() const { return commands_; }
  Switch* repeats_switch() const { return repeats_; }
  Switch* mentions_switch() const { return mentions_; }
  QLineEdit* link_word_entry() const { return link_word_; }
  QPlainTextEdit* ignored_entry() const { return ignored_; }
  Switch* auto_voice_switch() const { return auto_voice_; }
  Switch* voice_command_switch() const { return voice_command_; }
  QPushButton* viewer_voices_button() const { return viewers_btn_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Switch* rule_switch(const QString& text, bool on, const char* object_name);

  LirraApp& app_;
  std::string provider_;
  std::function<void()> open_viewers_;
  std::function<void()> shared_changed_;
  Switch* emotes_ = nullptr;
  Switch* commands_ = nullptr;
  Switch* repeats_ = nullptr;
  Switch* mentions_ = nullptr;
  QLineEdit* link_word_ = nullptr;
  QPlainTextEdit* ignored_ = nullptr;
  Switch* auto_voice_ = nullptr;
  Switch* voice_command_ = nullptr;
  QPushButton* viewers_btn_ = nullptr;
};

}  // namespace lirra
