#include "core/queue_status.h"

#include <utility>

#include "base/text.h"

namespace lirra::queue_text {

namespace {

// Control characters and the bidirectional overrides that could reorder the rest of the line.
bool is_hidden(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Drops hidden characters from valid UTF-8.
std::string without_hidden(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t c = len == 1 ? lead : lead & (0x7f >> len);
    for (size_t k = 1; k < len && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    if (!is_hidden(c)) out.append(text, i, len);
    i += len;
  }
  return out;
}

std::string items(size_t n) {
  return std::to_string(n) + (n == 1 ? " item" : " items");
}

}  // namespace

std::string service_label(const std::string& service) {
  if (service == "twitch") return "Twitch";
  if (service == "youtube") return "YouTube";
  return "";
}

std::string shown_name(const std::string& name, size_t limit) {
  const std::string clean = trim(without_hidden(sanitize_utf8(name)));
  if (char_count(clean) <= limit) return clean;
  return first_chars(clean, limit > 0 ? limit - 1 : 0) + "\u2026";
}

std::string who(const ItemOrigin& origin) {
  return shown_name(origin.viewer_name.empty() ? origin.viewer : origin.viewer_name);
}

std::string now_playing(const QueueEntry& entry) {
  if (entry.kind == ItemKind::Sound) return "Playing sound: " + shown_name(entry.text);
  if (entry.kind == ItemKind::Media) return "Playing media alert: " + shown_name(entry.text);
  const std::string name = who(entry.origin);
  const std::string service = service_label(entry.origin.service);
  if (!name.empty()) return "Speaking: " + name + (service.empty() ? "" : " (" + service + ")");
  switch (entry.origin.source) {
    case ItemSource::Typed:
      return TYPED_LINE;
    case ItemSource::Test:
      return "Speaking: test line";
    case ItemSource::Reward:
      return "Speaking: reward line";
    case ItemSource::Bits:
      return "Speaking: Bits alert line";
    case ItemSource::Lan:
      return "Speaking: LAN line";
    case ItemSource::Hotkey:
      return "Speaking: hotkey line";
    case ItemSource::Api:
      return "Speaking: automation line";
    default:
      return "Speaking: " + (service.empty() ? std::string("stream") : service) + " line";
  }
}

std::string dropped(const QueueEntry& entry, ItemEnd why) {
  const std::string service = service_label(entry.origin.service);
  const std::string prefix = service.empty() ? "" : service + ": ";
  // The viewer's name stays out of a blocked line's text: the name may be what was blocked.
  if (why == ItemEnd::BlockedWord) return prefix + "skipped a line (blocked word).";
  if (why == ItemEnd::MutedViewer) {
    return prefix + "skipped a line from muted viewer " + who(entry.origin) + ".";
  }
  return "";
}

std::string paused(size_t waiting) {
  return "Queue paused -- " + std::to_string(waiting) + " waiting.";
}

std::string cleared(size_t count) {
  if (count == 0) return "The queue is already empty.";
  return "Cleared " + items(count) + " from the queue.";
}

std::string removal(SpeechQueue::Removal result) {
  switch (result) {
    case SpeechQueue::Removal::Removed:
      return "Removed from the queue.";
    case SpeechQueue::Removal::Stopped:
      return "Stopped: it had already started.";
    case SpeechQueue::Removal::Unknown:
      return "That item has already played.";
  }
  return "";
}

std::string replayed(const QueueEntry& entry) {
  const std::string text = now_playing(entry);
  // "Speaking: Ann (Twitch)" -> "Queued again: Ann (Twitch)".
  const auto colon = text.find(": ");
  return "Queued again: " + (colon == std::string::npos ? text : text.substr(colon + 2)) + ".";
}

std::string muted(const std::string& name) {
  return "Muted " + shown_name(name) + " for this session.";
}

std::string unmuted(const std::string& name) {
  return "Unmuted " + shown_name(name) + ".";
}

std::string moderation_refusal(const std::string& action, const std::optional<std::string>& login,
                               size_t login_limit) {
  if (action == "delete") return "";
  if (!login || trim(*login).empty()) {
    return "Moderation: a " + action + " without a viewer login -- ignored.";
  }
  if (login->size() > login_limit) {
    return "Moderation: a " + action + " for an over-long viewer login -- ignored.";
  }
  return "";
}

std::string moderation_done(const std::string& action, const std::string& name,
                            const SpeechQueue::Dropped& dropped) {
  std::string what = "dropped " + items(dropped.pending);
  if (dropped.stopped) what += " and stopped the one playing";
  if (action == "delete") return "Moderation: message deleted -- " + what + ".";
  const std::string verb = action == "ban" ? "banned" : "cleared";
  return "Moderation: " + shown_name(name) + " " + verb + " -- " + what +
         "; muted for this session.";
}

std::string moderation_log(size_t count, const std::string& login) {
  return "dropped " + std::to_string(count) + " item(s) of " + shown_name(login, 64);
}

std::string reward_outcome(const std::string& reward, const std::string& name, bool fulfilled) {
  return "Reward \u201c" + shown_name(reward) + "\u201d for " + shown_name(name) + ": " +
         (fulfilled ? "fulfilled." : "refunded.");
}

// ---- NowPlayingStatus ----

bool NowPlayingStatus::accept(const std::string& text) {
  const bool idle = text == DONE || text.starts_with("Ready");
  if (playing_ && idle) {
    held_ = text;
    return false;
  }
  shown_ = text;
  return true;
}

void NowPlayingStatus::playing(ItemId id, const std::string& text) {
  playing_ = id;
  speaking_ = text;
}

std::optional<std::string> NowPlayingStatus::ended(ItemId id, const std::string& idle_text) {
  if (playing_ != id) return std::nullopt;
  playing_.reset();
  std::optional<std::string> held = std::exchange(held_, std::nullopt);
  if (shown_ != speaking_) return std::nullopt;
  return held ? *held : idle_text;
}

}  // namespace lirra::queue_text
