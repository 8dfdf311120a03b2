#pragma once

#include <functional>

#include "ui/stream_tab.h"

namespace lirra {

// The "Twitch" tab: connection, the five Twitch event kinds, the chat-command options with the
// cooldown notice, and the buttons to the rewards and Bits alerts windows.
class TwitchTab : public StreamTab {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void()> open_rewards;
    std::function<void()> open_bits_alerts;
  };

  TwitchTab(LirraApp& app, Handlers handlers, QWidget* parent = nullptr);

  QLineEdit* min_bits_entry() const { return min_bits_; }
  QLineEdit* notice_entry() const { return notice_; }

 private:
  void build_options();
  void build_buttons();

  Handlers handlers_;
  QLineEdit* min_bits_ = nullptr;
  QLineEdit* notice_ = nullptr;
};

}  // namespace lirra
