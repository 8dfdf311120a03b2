#pragma once

#include "ui/stream_tab.h"

namespace lirra {

// The "YouTube" tab: connection, chat, Super Chats and memberships, and YouTube's own options.
class YouTubeTab : public StreamTab {
  Q_OBJECT

 public:
  explicit YouTubeTab(LirraApp& app, QWidget* parent = nullptr);

  QLineEdit* min_superchat_entry() const { return min_superchat_; }

 private:
  QLineEdit* min_superchat_ = nullptr;
};

}  // namespace lirra
