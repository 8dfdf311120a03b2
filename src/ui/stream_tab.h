#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/scroll_page.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace lirra {

class ChatCleaningSection;
class LirraApp;
class Switch;

// What the Twitch and YouTube tabs share: the connection header, one row per event kind
// (switch, wording, notify sound, media alert, Test), the number-entry rules and the one-second
// status poll. The routing values live in LirraApp; the switches, wordings and menus that both
// tabs show are mirrored onto the other tab.
class StreamTab : public ScrollPage {
  Q_OBJECT

 public:
  struct KindRow {
    std::string kind;
    QString label;
  };

  static constexpr const char* NONE = "None";  // _NOTIFY_NONE, _MEDIA_NONE
  // A number entry takes no more characters than any of its values needs.
  static constexpr int MAX_NUMBER_CHARS = 16;

  // The other service's tab, for the mirrored controls.
  void set_peer(StreamTab* peer) { peer_ = peer; }
  // What the "Viewer voices…" button opens.
  void set_open_viewer_voices(std::function<void()> open);

  const std::string& provider() const { return provider_; }
  QPushButton* connect_button() const { return connect_btn_; }
  QLabel* status_label() const { return status_; }
  Switch* kind_switch(const std::string& kind) const;
  QLineEdit* wording_entry(const std::string& kind) const;
  QComboBox* notify_menu(const std::string& kind) const;
  QComboBox* media_menu(const std::string& kind) const;
  QPushButton* test_button(const std::string& kind) const;
  QLineEdit* max_chars_entry() const { return max_chars_; }
  QLineEdit* cooldown_entry() const { return cooldown_; }
  Switch* command_only_switch() const { return cmd_only_; }
  ChatCleaningSection* chat_cleaning() const { return chat_cleaning_; }

  // ---- Called by the window ----
  void show_connect_button(const QString& text, bool enabled);
  void show_status(const QString& text);
  void show_kind_enabled(const std::string& kind, bool on);
  void show_command_only(bool on);
  // Every menu gets the fresh library lists; a chosen clip that is gone is reset to none.
  void refresh_menus();
  // Saves every wording entry of this tab (blank ones get their default back).
  void save_wordings();
  // One poll of the connection status (the timer runs it every second).
  void poll_status();

 protected:
  StreamTab(LirraApp& app, std::string provider, const QString& title, std::vector<KindRow> kinds,
            int switch_width, const QString& placeholders_hint, QWidget* parent);

  // Rows after the kind rows and the hint are the service's own.
  int next_row() { return next_row_++; }
  // A wrapped grey note across the page.
  QLabel* add_note(const QString& text, const char* object_name);
  // A row of controls across the page that reflows onto more lines when the page is narrow.
  QWidget* add_flow_row(const std::vector<QWidget*>& items);
  // A number entry `width` wide that runs `clean` on Return or when it loses focus; `clean`
  // gets the typed text and returns the text to show.
  QLineEdit* number_entry(int width, const QString& shown,
                          std::function<QString(const QString&)> clean, const char* object_name);
  // A labelled number entry for the per-service limits shared by both tabs.
  QLineEdit* max_chars_field();
  QLineEdit* cooldown_field();
  Switch* command_only_field();
  // The chat-cleaning and viewer-voice controls, as the next row.
  void add_chat_cleaning();

  LirraApp& app_;

 private:
  struct Row {
    Switch* toggle = nullptr;
    QLineEdit* wording = nullptr;
    QComboBox* notify = nullptr;
    QComboBox* media = nullptr;
    QPushButton* test = nullptr;
  };

  void build_header(const QString& title);
  void build_kind_row(const KindRow& kind, int switch_width);
  void choose_notify(const std::string& kind, const QString& choice);
  void choose_media(const std::string& kind, const QString& choice);
  void show_wording(const std::string& kind, const QString& text);
  void show_menu_choice(QComboBox* menu, const std::string& name);
  void fill_menu(QComboBox* menu, const std::vector<std::string>& names, const std::string& chosen);

  std::string provider_;
  std::vector<KindRow> kinds_;
  std::map<std::string, Row> rows_;
  QPointer<StreamTab> peer_;
  QPushButton* connect_btn_ = nullptr;
  QLabel* status_ = nullptr;
  QLineEdit* max_chars_ = nullptr;
  QLineEdit* cooldown_ = nullptr;
  Switch* cmd_only_ = nullptr;
  ChatCleaningSection* chat_cleaning_ = nullptr;
  QTimer* poll_ = nullptr;
  int next_row_ = 0;
};

}  // namespace lirra
