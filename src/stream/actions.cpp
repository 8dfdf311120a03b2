#include "stream/actions.h"

#include "base/text.h"

namespace lirra::stream {

std::string strip_prefix(std::string_view title) {
  const std::string trimmed = trim(title);
  static constexpr std::string_view BARE = "lirratts:";
  if (trimmed.size() < BARE.size() ||
      to_lower_ascii(std::string_view(trimmed).substr(0, BARE.size())) != BARE) {
    return trimmed;
  }
  return trim(std::string_view(trimmed).substr(BARE.size()));
}

std::string ensure_prefix(std::string_view title) {
  return REWARD_PREFIX + strip_prefix(title);
}

ParsedAction parse_action(std::string_view action) {
  for (const char* kind : {"voice", "sound", "media"}) {
    const std::string prefix = std::string(kind) + ":";
    if (action.starts_with(prefix)) return {kind, std::string(action.substr(prefix.size()))};
  }
  return {};
}

bool rewards_toggle_target(const Json& rows) {
  if (!rows.is_array() || rows.empty()) return true;
  for (const auto& row : rows) {
    const auto enabled = row.is_object() ? row.find("enabled") : row.end();
    if (row.is_object() && enabled != row.end() && *enabled == false) return true;
  }
  return false;
}

}  // namespace lirra::stream
