#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace lirra {

class Dialogs;
class SegmentedButton;
class Switch;

// The Overlay tab's section: the "Enable (OBS)" switch with the address for OBS, where clip
// audio plays, and every appearance control of the caption, each applied live.
class OverlayTab : public QWidget {
  Q_OBJECT

 public:
  struct Model {
    Json style;                // the cleaned style
    std::string audio_output;  // "app", "overlay" or "both"
    bool live = false;         // the server was started at launch
  };
  struct Handlers {
    // The switch; returns whether the overlay is on afterwards.
    std::function<bool(bool on)> toggle;
    std::function<std::string()> url;
    // One appearance change; returns the value that took effect.
    std::function<std::string(const std::string& key, const std::string& value)> apply;
    std::function<void(const std::string& output)> audio_output;
    std::function<void(const std::string& text)> status;
  };

  static constexpr const char* FONTS[] = {
      "Segoe UI", "Arial",           "Verdana",     "Tahoma", "Trebuchet MS",
      "Georgia",  "Times New Roman", "Courier New", "Impact", "Comic Sans MS"};
  static constexpr std::pair<const char*, const char*> WEIGHTS[] = {
      {"Normal", "400"}, {"Medium", "500"},     {"Semibold", "600"},
      {"Bold", "700"},   {"Extra bold", "800"}, {"Black", "900"}};

  OverlayTab(const Model& model, Handlers handlers, std::shared_ptr<Dialogs> dialogs,
             QWidget* parent = nullptr);

  Switch* enable_switch() const { return enable_; }
  QLabel* address_label() const { return address_; }
  QPushButton* copy_button() const { return copy_; }
  QPushButton* preview_button() const { return preview_; }
  // The control of a style key (a SegmentedButton, Switch, QLineEdit, QSlider, QComboBox or
  // colour QPushButton); null for an unknown key.
  QWidget* control(const std::string& key) const;

  void on_toggle(bool on);
  void copy_url();
  void preview();

 private:
  void refresh_address(bool live);
  std::string apply(const std::string& key, const std::string& value);
  QLabel* heading(const QString& text);
  // A row of controls that reflows onto more lines when the page is narrow.
  QWidget* flow(const std::vector<QWidget*>& items);
  // A captioned row: the caption in column 0, the controls flowing in column 1.
  void field(int row, const QString& caption, const std::vector<QWidget*>& items);
  SegmentedButton* choice(const std::string& key, const QStringList& values,
                          const std::string& current);
  Switch* toggle_switch(const QString& text, const std::string& key, const std::string& current);
  QPushButton* colour_button(const QString& text, const QString& title, const std::string& key,
                             const std::string& current);
  // The slider and its readout.
  std::vector<QWidget*> slider(const std::string& key, int low, int high, const QString& unit,
                               const std::string& current);
  QLineEdit* entry(const std::string& key, const std::string& current, bool blank_for_zero);

  Handlers handlers_;
  std::shared_ptr<Dialogs> dialogs_;
  QGridLayout* grid_ = nullptr;
  Switch* enable_ = nullptr;
  QLabel* address_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* preview_ = nullptr;
  std::map<std::string, QWidget*> controls_;
};

}  // namespace lirra
