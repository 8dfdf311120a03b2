#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "backend_store.h"
#include "base/event_flag.h"
#include "google_api.h"
#include "linked_tokens.h"
#include "youtube_frames.h"
#include "youtube_quota.h"

// One channel's YouTube live chat, read on a thread of its own while the channel has an open app
// stream: finds the active broadcast (checking again every 30 s while none is live), skips the
// chat's history, then polls liveChatMessages.list page after page, never sooner than the server's
// pollingIntervalMillis (nor the quota budget's pace), and relays each message once as a stream
// frame. A chat that ends goes back to waiting for the next broadcast; quota and other errors back
// off and are logged once per streak.
namespace lirra::backend {

struct LiveChatOptions {
  std::chrono::milliseconds broadcast_retry{30'000};
  // After an error: this, then twice as long each time, up to the longest poll wait.
  std::chrono::milliseconds first_backoff{2'000};
  // Items of one page past this are skipped: the reader asks for the default page size (500),
  // and a larger burst would overrun the app streams' send queues.
  std::size_t max_items_per_page = 500;
  // Message ids remembered to drop a second delivery and to name a deleted message's author.
  std::size_t remembered_ids = 4'096;
};

// A frame for every open stream of the channel. (A refused refresh is reported by the tokens.)
using LiveChatRelay = std::function<void(const std::string& frame)>;

class LiveChatSession {
 public:
  // `own_channel_id` is the streamer's channel: its own notices are not read back to the app.
  LiveChatSession(Channel channel, std::string own_channel_id, LinkedTokens& tokens,
                  const GoogleApi& api, QuotaBudget& quota, LiveChatRelay relay,
                  LiveChatOptions options = {});
  ~LiveChatSession();  // stop and join
  LiveChatSession(const LiveChatSession&) = delete;
  LiveChatSession& operator=(const LiveChatSession&) = delete;

  void start();
  void stop();  // returns at once
  bool finished() const { return finished_; }

  // The chat being read; empty while no broadcast is live.
  std::string live_chat_id() const;
  // The service is about to post `text` to the chat: when it comes back in a page it is skipped.
  void posting(const std::string& text);

 private:
  struct ChatOver {
    std::string why;
  };
  void run();
  std::optional<std::string> find_broadcast();
  void read_chat(const std::string& chat_id);
  std::optional<ChatPage> fetch(const std::string& chat_id, const std::string& page_token);
  // True when the page holds the chat's end.
  bool relay_page(const ChatPage& page, bool history);
  bool own_notice(const Json& frame);
  bool first_sighting(const std::string& id, const std::string& author);
  Json call(const std::string& path);
  bool pause(std::chrono::milliseconds wait);
  void back_off();
  void trouble(const std::string& what);
  void recovered();
  void log(const std::string& text) const;

  const Channel channel_;
  const std::string own_channel_id_;
  LinkedTokens& tokens_;
  const GoogleApi& api_;
  QuotaBudget& quota_;
  const LiveChatRelay relay_;
  const LiveChatOptions options_;

  EventFlag stopping_;
  std::atomic<bool> finished_{false};
  std::thread thread_;

  mutable std::mutex shared_mutex_;  // the two members below
  std::string live_chat_id_;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> posting_;

  // Session thread only.
  std::chrono::milliseconds backoff_;
  std::string trouble_;  // the current error streak, "" when all is well
  bool waiting_logged_ = false;
  std::deque<std::string> ended_chats_;
  std::deque<std::string> recent_order_;
  std::unordered_map<std::string, std::string> recent_;  // message id -> author channel id
};

}  // namespace lirra::backend
