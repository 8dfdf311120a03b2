#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "pipeline/queue_model.h"

// The automation API's messages: what a request must carry, and the queue as JSON.
namespace lirra::automation {

inline constexpr int DEFAULT_PORT = 7090;
// The port and the nine after it (7090..7099).
inline constexpr int PORT_ATTEMPTS = 10;
inline constexpr std::size_t MAX_CLIENTS = 16;
inline constexpr std::size_t MAX_FRAME_BYTES = 64u << 10;
inline constexpr int MAX_REQUESTS_PER_SECOND = 50;
// A spoken line's longest text, in characters (code points).
inline constexpr std::size_t MAX_SPEAK_CHARS = 5000;
inline constexpr std::uint16_t CLOSE_BAD_TOKEN = 4001;
inline constexpr std::uint16_t CLOSE_TOO_LARGE = 4008;
// Bytes of replies and events a client may leave unread before it is dropped.
inline constexpr std::size_t MAX_UNSENT_BYTES = 1u << 20;

// The events a client may subscribe to.
bool known_event(std::string_view name);
// Every event name, in the documented order.
const std::vector<std::string>& event_names();

// Why a request (after hello) cannot be run: an unknown op or a missing or mistyped field; nullopt
// when it is well formed.
std::optional<std::string> request_error(const Json& request);

// 32 random bytes, base64url.
std::string new_token();

// An item as clients see it.
Json entry_json(const QueueEntry& entry);
// {"now", "pending", "history", "paused", "capacity"}.
Json snapshot_json(const QueueSnapshot& snapshot);

}  // namespace lirra::automation

namespace lirra::automation {

// Whether a handshake's Origin header may drive the app: absent (a local tool), "null", or a
// page served from this machine (http(s)://127.x.x.x, localhost or [::1], any port).
bool origin_allowed(const std::optional<std::string>& origin);

}  // namespace lirra::automation
