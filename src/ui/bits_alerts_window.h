#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/action_labels.h"
#include "ui/bulk_list.h"
#include "ui/prompt.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace lirra {

class Dialogs;

// What the Bits alerts window needs: the libraries' names, the local alert store, the Test
// button and the push to the backend that follows every change.
struct BitsAlertsCallbacks {
  std::function<std::vector<std::string>()> list_voices;
  std::function<std::vector<std::string>()> list_sounds;
  std::function<std::vector<std::string>()> list_media;
  std::function<void(const std::string& action)> test_action;
  std::function<void()> on_change;
};

// "Bits alerts": the tiles of the Twitch extension panel. Edits the local store directly on the
// UI thread (small local writes) and asks for a push to the panel after every change, so it works
// without a connection and its changes reach viewers once one exists.
class BitsAlertsWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int MIN_WIDTH = 500;
  static constexpr int MIN_HEIGHT = 360;

  // The image picker's filter (_IMAGE_TYPES).
  static const std::vector<std::pair<QString, QString>>& image_types();

  BitsAlertsWindow(QWidget* owner, BitsAlertsCallbacks callbacks, std::shared_ptr<Dialogs> dialogs);

  // The Bits prompt ("Set Bits amount"): the chosen tier, or nullopt when cancelled.
  // Replaceable.
  std::function<std::optional<long long>()> ask_bits;

  // Rebuilds the action picker from the libraries; a label that is gone falls back to "Default
  // voice".
  void refresh_actions();
  void refresh();
  void add_from_form();
  void set_selected(long long id, bool on);
  void select_all(bool on);
  void set_enabled(long long id, bool on);
  void remove(long long id);
  void bulk_enable(bool on);
  void bulk_remove();
  void bulk_set_bits();
  void pick_image(long long id);
  void clear_image(long long id);

  QLineEdit* title_entry() const { return title_; }
  QComboBox* action_menu() const { return action_; }
  QComboBox* bits_menu() const { return bits_; }
  QLabel* status() const { return status_; }
  QLabel* count_label() const;
  QScrollArea* list() const;
  const std::set<long long>& selection() const;
  QCheckBox* row_box(long long id) const;

 private:
  // Every change ends the same way: rebuild when asked, push (best effort), then the status.
  void changed(bool rebuild, const QString& status);
  bool need_selection();

  BitsAlertsCallbacks callbacks_;
  std::shared_ptr<Dialogs> dialogs_;
  action_labels::Options options_;
  QLineEdit* title_ = nullptr;
  QComboBox* action_ = nullptr;
  QComboBox* bits_ = nullptr;
  std::unique_ptr<BulkList<long long>> rows_;
  QLabel* status_ = nullptr;
};

// "{n} Bits" for every tier.
QStringList bits_tier_labels();

// "Set Bits amount": one of the Bits tiers, "100 Bits" at first.
class BitsPrompt : public Prompt {
  Q_OBJECT

 public:
  explicit BitsPrompt(QWidget* owner);
  long long bits() const;
  QComboBox* tiers() const { return tiers_; }

 private:
  QComboBox* tiers_ = nullptr;
};

// The modal "Set Bits amount" prompt; nullopt when cancelled or closed.
std::optional<long long> ask_bits_cost(QWidget* owner);

}  // namespace lirra
