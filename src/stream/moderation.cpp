#include "stream/moderation.h"

namespace lirra::stream {

namespace {

std::optional<std::string> text_of(const Json& msg, const char* name) {
  const auto it = msg.find(name);
  if (it == msg.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<ModerationAction> moderation_from_message(const Json& msg) {
  if (!msg.is_object() || text_of(msg, "kind") != "moderation") return std::nullopt;
  ModerationAction out;
  out.action = text_of(msg, "action").value_or("");
  if (out.action != "delete" && out.action != "clear_user" && out.action != "ban") {
    return std::nullopt;
  }
  out.message_id = text_of(msg, "message_id");
  out.user_login = text_of(msg, "user_login");
  return out;
}

}  // namespace lirra::stream
