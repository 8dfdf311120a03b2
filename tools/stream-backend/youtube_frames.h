#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

// YouTube live-chat messages (the LiveChatMessage resource) as the app's stream frames: chat,
// Super Chats and Super Stickers, new members, milestones and gifts, and "moderation" control
// frames for deleted messages and bans. Also the reading of a liveChatMessages.list page and the
// wait before the next one.
namespace lirra::backend {

struct MappedChatMessage {
  std::optional<Json> frame;
  bool chat_ended = false;  // a chatEndedEvent
  // Why there is no frame; empty for types the app has no use for (polls, members-only mode…),
  // which are skipped without a word.
  std::string skipped;
};

MappedChatMessage frame_from_chat_message(const Json& item);

// The parts of a liveChatMessages.list reply the reader uses.
struct ChatPage {
  std::vector<Json> items;  // at most the cap, oldest first
  std::size_t dropped = 0;  // items past the cap
  std::string next_page_token;
  std::optional<long long> polling_interval_ms;
  bool offline = false;  // offlineAt is set: the stream went offline
};

// nullopt for a reply that is not a page (no items list).
std::optional<ChatPage> read_chat_page(const Json& reply, std::size_t max_items);

// Bounds on the wait between two polls, whatever the server says.
inline constexpr std::chrono::milliseconds MIN_POLL_WAIT{1'000};
inline constexpr std::chrono::milliseconds MAX_POLL_WAIT{60'000};
inline constexpr std::chrono::milliseconds DEFAULT_POLL_WAIT{5'000};

// The server's pollingIntervalMillis (the default when it sent none), at least `floor` (the quota
// budget's pace), within the bounds.
std::chrono::milliseconds next_poll_wait(std::optional<long long> server_ms,
                                         std::chrono::milliseconds floor);

}  // namespace lirra::backend
