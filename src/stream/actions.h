#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// Reward titles, action ids and the rewards toggle: the pure rules shared by the app and the
// backend.
namespace lirra::stream {

inline constexpr const char* REWARD_PREFIX = "LirraTTS: ";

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
