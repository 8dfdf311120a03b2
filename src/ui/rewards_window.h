#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "stream/session.h"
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

// What the Rewards window needs from the rest of the program.
struct RewardsCallbacks {
  std::function<std::vector<std::string>()> list_voices;
  std::function<std::vector<std::string>()> list_sounds;
  std::function<std::vector<std::string>()> list_media;
  std::function<void()> open_library;
  std::function<void(const std::string& action)> test_action;
};

// What the reward dialog hands over on Save.
struct RewardInput {
  std::string title;
  long long cost = 0;
  std::string action;
  bool enabled = true;
};

// "Add reward" / "Edit reward": title, cost, action and enabled, checked before anything is
// sent.
class RewardDialog : public QWidget {
  Q_OBJECT

 public:
  // `reward` is the listed row to edit, or null for a new one.
  RewardDialog(QWidget* owner, const Json& reward, action_labels::Options options,
               std::function<void(const RewardInput&)> on_save);

  void save();

  QLineEdit* title_entry() const { return title_; }
  QLineEdit* cost_entry() const { return cost_; }
  QComboBox* action_menu() const { return action_; }
  QCheckBox* enabled_box() const { return enabled_; }
  QLabel* message() const { return message_; }

 private:
  action_labels::Options options_;
  std::function<void(const RewardInput&)> on_save_;
  QLineEdit* title_ = nullptr;
  QLineEdit* cost_ = nullptr;
  QComboBox* action_ = nullptr;
  QCheckBox* enabled_ = nullptr;
  QLabel* message_ = nullptr;
};

// "Channel rewards": the Twitch channel-point rewards this application manages, listed from
// the backend and changed through it. Every backend call runs on a worker; every change reloads
// the whole list, so it always shows the backend's state.
class RewardsWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int MIN_WIDTH = 440;
  static constexpr int MIN_HEIGHT = 320;

  RewardsWindow(QWidget* owner, stream::BackendSession session, RewardsCallbacks callbacks,
                std::shared_ptr<Dialogs> dialogs);

  // The cost prompt ("Set cost"): the typed cost, or nullopt when cancelled. Replaceable.
  std::function<std::optional<long long>(int count)> ask_cost;

  void refresh();
  // Opens the reward dialog for a listed reward, or for a new one with an empty id.
  RewardDialog* open_dialog(const std::string& reward_id = "");
  void set_selected(const std::string& reward_id, bool on);
  void select_all(bool on);
  void bulk_enable(bool on);
  void bulk_delete();
  void bulk_cost();
  void delete_reward(const std::string& reward_id);

  QLabel* status() const { return status_; }
  QLabel* count_label() const;
  QScrollArea* list() const;
  const std::set<std::string>& selection() const;

 private:
  // Runs `call` on a worker; on success posts `then` with its result, on failure shows
  // "{label} failed: {error}".
  void run(std::function<Json()> call, std::function<void(const Json&)> then,
           const std::string& label);
  void populate(const Json& result);
  void after_bulk(const Json& result, const std::string& verb);
  // Runs `change` for every selected reward on one worker, counting successes and failures.
  void run_bulk(const std::string& start_status, const std::string& label, const std::string& verb,
                std::function<void(const std::string& id, const Json& reward)> change);
  action_labels::Options current_options() const;

  stream::BackendSession session_;
  RewardsCallbacks callbacks_;
  std::shared_ptr<Dialogs> dialogs_;
  std::map<std::string, Json> rewards_;
  std::vector<std::string> order_;
  std::string pending_;
  int refresh_serial_ = 0;  // the newest load; older results are dropped
  std::unique_ptr<BulkList<std::string>> rows_;
  QLabel* status_ = nullptr;
};

// "Set cost": the points cost for `count` rewards, a whole number of at least 1.
class CostPrompt : public Prompt {
  Q_OBJECT

 public:
  CostPrompt(QWidget* owner, int count);
  // The typed cost when it is valid.
  std::optional<long long> cost() const;
  QLineEdit* entry() const { return entry_; }

 private:
  QLineEdit* entry_ = nullptr;
};

// The modal "Set cost" prompt; nullopt when cancelled or closed.
std::optional<long long> ask_reward_cost(QWidget* owner, int count);

}  // namespace lirra
