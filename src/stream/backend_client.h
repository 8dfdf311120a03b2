#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "stream/session.h"

// The stream backend's REST operations for a paired channel. Every call blocks (up to 20 s,
// 30 s for an image), keeps no state and throws BackendError on any failure.
namespace lirra::stream {

// The one error of every backend call; what() is the text form "{status}: {message}". Status 0
// means no usable HTTP reply.
class BackendError : public Error {
 public:
  BackendError(int status, std::string message);
  int status() const { return status_; }
  const std::string& message() const { return message_; }

 private:
  int status_;
  std::string message_;
};

inline constexpr const char* REWARD_PREFIX = "LirraTTS: ";

// The request core: JSON in (nullopt: no body), JSON out (an empty reply is an empty object).
Json backend_request(const BackendSession& session, const std::string& method,
                     const std::string& path, const std::optional<Json>& body = std::nullopt,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

Json fetch_ext_settings(const BackendSession& session);
Json save_ext_settings(const BackendSession& session, long long bits, long long max_len,
                       bool enabled);
Json push_ext_alerts(const BackendSession& session, const Json& alerts);
Json push_ext_image(const BackendSession& session, long long alert_id, const std::string& data,
                    const std::string& content_type);
Json delete_ext_image(const BackendSession& session, long long alert_id);
Json send_chat(const BackendSession& session, const std::string& message);
Json fetch_rewards(const BackendSession& session);
Json create_reward(const BackendSession& session, const std::string& title, long long cost,
                   const std::string& action, const std::optional<std::string>& prompt = {},
                   bool enabled = true);
Json update_reward(const BackendSession& session, const std::string& reward_id,
                   const std::string& action, const std::optional<std::string>& title = {},
                   std::optional<long long> cost = {}, std::optional<bool> enabled = {});
Json delete_reward(const BackendSession& session, const std::string& reward_id);
Json set_rewards_enabled(const BackendSession& session, bool enabled);
// `status` is "FULFILLED" or "CANCELED".
Json ack_redemption(const BackendSession& session, const std::string& reward_id,
                    const std::string& redemption_id, const std::string& status);
Json export_data(const BackendSession& session);
Json delete_data(const BackendSession& session);

// The user-visible part of a reward title: trimmed, one "LirraTTS:" prefix (any case) removed.
std::string strip_prefix(std::string_view title);
// REWARD_PREFIX + strip_prefix(title): idempotent.
std::string ensure_prefix(std::string_view title);

// An action id split into its kind ("voice", "sound", "media") and name; no kind (and an empty
// name) for anything else. Case-sensitive, no trimming.
struct ParsedAction {
  std::optional<std::string> kind;
  std::string name;
  bool operator==(const ParsedAction&) const = default;
};
ParsedAction parse_action(std::string_view action);

// The enabled state a toggle applies: false when there are rows and all are enabled.
bool rewards_toggle_target(const Json& rows);

}  // namespace lirra::stream
