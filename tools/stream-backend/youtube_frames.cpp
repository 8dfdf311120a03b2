#include "youtube_frames.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/text.h"
#include "frame_fields.h"

namespace lirra::backend {

namespace {

// Viewer text is capped before it is relayed: YouTube's own limits are far below this.
constexpr std::size_t MAX_CHAT_TEXT_BYTES = 8u << 10;

std::string chat_text_at(const Json& parent, const char* name) {
  return first_chars(sanitize_utf8(string_at(parent, name)), MAX_CHAT_TEXT_BYTES);
}

std::optional<std::string> optional_text(const Json& parent, const char* name) {
  const auto it = parent.find(name);
  if (it == parent.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return chat_text_at(parent, name);
}

// 64-bit numbers come as decimal strings in Google's JSON; smaller ones as numbers.
std::optional<long long> number_at(const Json& parent, const char* name) {
  const auto it = parent.find(name);
  if (it == parent.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto n = it->get<unsigned long long>();
    return n <= static_cast<unsigned long long>(1LL << 62)
               ? std::optional(static_cast<long long>(n))
               : std::nullopt;
  }
  if (it->is_number_integer()) {
    const auto n = it->get<long long>();
    return n >= 0 ? std::optional(n) : std::nullopt;
  }
  if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty() || text.size() > 18 ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    return std::stoll(text);
  }
  return std::nullopt;
}

long long required_number(const Json& parent, const char* name) {
  const auto n = number_at(parent, name);
  if (!n) throw MissingField{std::string(name) + " missing"};
  return *n;
}

// The author as the frame's user; YouTube has no logins, so the channel id is the login too.
Json viewer_frame(const char* kind, const Json& item, const Json& snippet) {
  const Json& author = object_at(item, "authorDetails");
  Json frame{{"kind", kind}, {"user", chat_text_at(author, "displayName")}};
  std::optional<std::string> channel = optional_text(author, "channelId");
  if (!channel) channel = optional_text(snippet, "authorChannelId");
  if (channel) {
    frame["user_login"] = *channel;
    frame["user_id"] = *channel;
  }
  frame["message_id"] = chat_text_at(item, "id");
  return frame;
}

Json chat_frame(const Json& item, const Json& snippet) {
  Json frame = viewer_frame("chat", item, snippet);
  const auto details = snippet.find("textMessageDetails");
  frame["message"] = details != snippet.end() && details->is_object()
                         ? chat_text_at(*details, "messageText")
                         : chat_text_at(snippet, "displayMessage");
  return frame;
}

// A Super Chat or a Super Sticker: the amount as YouTube displays it, and the tier as text.
Json paid_frame(const Json& item, const Json& snippet, const Json& details) {
  Json frame = viewer_frame("superchat", item, snippet);
  frame["amount"] = chat_text_at(details, "amountDisplayString");
  frame["currency"] = chat_text_at(details, "currency");
  frame["amount_micros"] = required_number(details, "amountMicros");
  if (const auto tier = number_at(details, "tier")) frame["tier"] = std::to_string(*tier);
  return frame;
}

Json super_chat_frame(const Json& item, const Json& snippet) {
  const Json& details = object_at(snippet, "superChatDetails");
  Json frame = paid_frame(item, snippet, details);
  if (const auto comment = optional_text(details, "userComment")) frame["message"] = *comment;
  return frame;
}

Json super_sticker_frame(const Json& item, const Json& snippet) {
  return paid_frame(item, snippet, object_at(snippet, "superStickerDetails"));
}

Json new_member_frame(const Json& item, const Json& snippet) {
  Json frame = viewer_frame("member", item, snippet);
  const auto details = snippet.find("newSponsorDetails");
  if (details != snippet.end() && details->is_object()) {
    if (const auto level = optional_text(*details, "memberLevelName")) frame["tier"] = *level;
  }
  return frame;
}

Json milestone_frame(const Json& item, const Json& snippet) {
  const Json& details = object_at(snippet, "memberMilestoneChatDetails");
  Json frame = viewer_frame("member", item, snippet);
  if (const auto months = number_at(details, "memberMonth")) frame["months"] = *months;
  if (const auto level = optional_text(details, "memberLevelName")) frame["tier"] = *level;
  if (const auto comment = optional_text(details, "userComment")) frame["message"] = *comment;
  return frame;
}

// A gift reads "gifted 5 Gold memberships to the community"; the memberships it gave are not
// read one by one (their giftMembershipReceivedEvent messages are skipped).
Json gifting_frame(const Json& item, const Json& snippet) {
  const Json& details = object_at(snippet, "membershipGiftingDetails");
  Json frame = viewer_frame("member", item, snippet);
  const long long count = required_number(details, "giftMembershipsCount");
  const auto level = optional_text(details, "giftMembershipsLevelName");
  if (level) frame["tier"] = *level;
  frame["message"] = "gifted " + std::to_string(count) + (level ? " " + *level : "") +
                     (count == 1 ? " membership" : " memberships") + " to the community";
  return frame;
}

Json deleted_frame(const Json& snippet) {
  const Json& details = object_at(snippet, "messageDeletedDetails");
  return Json{{"kind", "moderation"},
              {"action", "delete"},
              {"message_id", chat_text_at(details, "deletedMessageId")}};
}

Json banned_frame(const Json& snippet) {
  const Json& details = object_at(object_at(snippet, "userBannedDetails"), "bannedUserDetails");
  const std::string channel = chat_text_at(details, "channelId");
  return Json{
      {"kind", "moderation"}, {"action", "ban"}, {"user_login", channel}, {"user_id", channel}};
}

// Documented types with nothing for the app to read.
bool routine_type(std::string_view type) {
  static constexpr std::array<std::string_view, 11> ROUTINE{"giftMembershipReceivedEvent",
                                                            "sponsorOnlyModeStartedEvent",
                                                            "sponsorOnlyModeEndedEvent",
                                                            "pollEvent",
                                                            "pollOpenedEvent",
                                                            "pollClosedEvent",
                                                            "pollEditedEvent",
                                                            "pollVotedEvent",
                                                            "tombstone",
                                                            "fanFundingEvent",
                                                            "messageRetractedEvent"};
  return std::ranges::find(ROUTINE, type) != ROUTINE.end();
}

}  // namespace

MappedChatMessage frame_from_chat_message(const Json& item) {
  if (!item.is_object()) return {std::nullopt, false, "not an object"};
  try {
    const Json& snippet = object_at(item, "snippet");
    const std::string type = chat_text_at(snippet, "type");
    if (type == "textMessageEvent") return {chat_frame(item, snippet), false, ""};
    if (type == "superChatEvent") return {super_chat_frame(item, snippet), false, ""};
    if (type == "superStickerEvent") return {super_sticker_frame(item, snippet), false, ""};
    if (type == "newSponsorEvent") return {new_member_frame(item, snippet), false, ""};
    if (type == "memberMilestoneChatEvent") return {milestone_frame(item, snippet), false, ""};
    if (type == "membershipGiftingEvent") return {gifting_frame(item, snippet), false, ""};
    if (type == "messageDeletedEvent") return {deleted_frame(snippet), false, ""};
    if (type == "userBannedEvent") return {banned_frame(snippet), false, ""};
    if (type == "chatEndedEvent") return {std::nullopt, true, ""};
    if (routine_type(type)) return {std::nullopt, false, ""};
    return {std::nullopt, false, "unknown type \"" + first_chars(type, 64) + "\""};
  } catch (const MissingField& m) {
    return {std::nullopt, false, m.what};
  }
}

std::optional<ChatPage> read_chat_page(const Json& reply, std::size_t max_items) {
  if (!reply.is_object()) return std::nullopt;
  const auto items = reply.find("items");
  if (items == reply.end() || !items->is_array()) return std::nullopt;
  ChatPage page;
  const std::size_t kept = std::min(items->size(), max_items);
  page.items.assign(items->begin(), items->begin() + static_cast<std::ptrdiff_t>(kept));
  page.dropped = items->size() - kept;
  if (const auto token = reply.find("nextPageToken");
      token != reply.end() && token->is_string() &&
      token->get_ref<const std::string&>().size() < 4096) {
    page.next_page_token = token->get<std::string>();
  }
  if (const auto interval = reply.find("pollingIntervalMillis");
      interval != reply.end() && interval->is_number_integer()) {
    page.polling_interval_ms = interval->get<long long>();
  }
  const auto offline = reply.find("offlineAt");
  page.offline = offline != reply.end() && offline->is_string() &&
                 !offline->get_ref<const std::string&>().empty();
  return page;
}

std::chrono::milliseconds next_poll_wait(std::optional<long long> server_ms,
                                         std::chrono::milliseconds floor) {
  using std::chrono::milliseconds;
  milliseconds wait = DEFAULT_POLL_WAIT;
  if (server_ms && *server_ms >= 0) {
    wait = milliseconds(std::min<long long>(*server_ms, MAX_POLL_WAIT.count()));
  }
  return std::clamp(std::max(wait, floor), MIN_POLL_WAIT, MAX_POLL_WAIT);
}

}  // namespace lirra::backend
