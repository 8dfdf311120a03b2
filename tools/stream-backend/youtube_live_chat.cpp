#include "youtube_live_chat.h"

#include "frame_fields.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"
#include "base/threads.h"
#include "net/url.h"

namespace lirra::backend {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t REMEMBERED_ENDED_CHATS = 16;
constexpr auto POSTING_MEMORY = std::chrono::minutes(2);

// The documented reasons a chat can no longer be read.
bool chat_gone(const GoogleError& e) {
  const std::string& r = e.reason();
  return r == "liveChatEnded" || r == "liveChatNotFound" || r == "liveChatDisabled" ||
         e.status() == 404;
}

bool over_quota(const GoogleError& e) {
  const std::string& r = e.reason();
  return r == "quotaExceeded" || r == "rateLimitExceeded" || r == "dailyLimitExceeded" ||
         r == "userRateLimitExceeded" || e.status() == 429;
}

std::string describe(const GoogleError& e) {
  if (over_quota(e)) {
    return "YouTube limits this service's requests (" + e.reason() +
           "): polling slows down until it lets up";
  }
  return e.what();
}

}  // namespace

LiveChatSession::LiveChatSession(Channel channel, std::string own_channel_id, LinkedTokens& tokens,
                                 const GoogleApi& api, QuotaBudget& quota, LiveChatRelay relay,
                                 LiveChatOptions options)
    : channel_(std::move(channel)),
      own_channel_id_(std::move(own_channel_id)),
      tokens_(tokens),
      api_(api),
      quota_(quota),
      relay_(std::move(relay)),
      options_(options),
      backoff_(options.first_backoff) {}

LiveChatSession::~LiveChatSession() {
  stopping_.set();
  if (thread_.joinable()) thread_.join();
}

void LiveChatSession::start() {
  thread_ = start_thread("lirra-ytchat", [this] { run(); });
}

void LiveChatSession::stop() {
  stopping_.set();
}

std::string LiveChatSession::live_chat_id() const {
  const std::lock_guard lock(shared_mutex_);
  return live_chat_id_;
}

void LiveChatSession::posting(const std::string& text) {
  const std::lock_guard lock(shared_mutex_);
  posting_.emplace_back(text, Clock::now());
  while (posting_.size() > 64) posting_.pop_front();
}

void LiveChatSession::log(const std::string& text) const {
  std::fprintf(stderr, "lirra-backend: youtube %s: %s\n", channel_.login.c_str(), text.c_str());
}

void LiveChatSession::trouble(const std::string& what) {
  if (what != trouble_) log(what);
  trouble_ = what;
}

void LiveChatSession::recovered() {
  if (!trouble_.empty()) log("YouTube answers again");
  trouble_.clear();
  backoff_ = options_.first_backoff;
}

bool LiveChatSession::pause(milliseconds wait) {
  return !stopping_.wait_for(wait);
}

void LiveChatSession::back_off() {
  pause(backoff_);
  backoff_ = std::min(backoff_ * 2, MAX_POLL_WAIT);
}

Json LiveChatSession::call(const std::string& path) {
  return tokens_.with_token(channel_, [&](const LinkedAccount& account) {
    return api_.call("GET", path, account.access_token);
  });
}

void LiveChatSession::run() {
  while (!stopping_.is_set()) {
    try {
      const auto chat = find_broadcast();
      recovered();
      if (!chat) {
        if (!waiting_logged_) {
          log("no live broadcast; checking again every " +
              std::to_string(options_.broadcast_retry.count() / 1000) + " s");
        }
        waiting_logged_ = true;
        pause(options_.broadcast_retry);
        continue;
      }
      waiting_logged_ = false;
      read_chat(*chat);
    } catch (const ProviderError& e) {
      if (e.sign_in_gone()) {
        log("the Google sign-in is no longer valid; chat stops until the streamer signs in again");
        break;
      }
      const auto* google = dynamic_cast<const GoogleError*>(&e);
      trouble(google ? describe(*google) : std::string(e.what()));
      back_off();
    } catch (const std::exception& e) {
      trouble(e.what());
      back_off();
    }
  }
  {
    const std::lock_guard lock(shared_mutex_);
    live_chat_id_.clear();
  }
  finished_ = true;
}

std::optional<std::string> LiveChatSession::find_broadcast() {
  // broadcastStatus and mine are exclusive filters; an authorized broadcastStatus request lists
  // the signed-in channel's own broadcasts. "all" also covers a persistent broadcast.
  const Json reply = call(
      "/liveBroadcasts?part=id,snippet&broadcastStatus=active&broadcastType=all&maxResults=50");
  const auto items = reply.find("items");
  if (items == reply.end() || !items->is_array()) return std::nullopt;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    const auto snippet = item.find("snippet");
    if (snippet == item.end() || !snippet->is_object()) continue;
    const std::string chat = text_of(*snippet, "liveChatId");
    if (!chat.empty() && chat.size() <= 256 &&
        std::ranges::find(ended_chats_, chat) == ended_chats_.end()) {
      return chat;
    }
  }
  return std::nullopt;
}

void LiveChatSession::read_chat(const std::string& chat_id) {
  quota_.chat_opened();
  struct Closed {
    QuotaBudget& quota;
    ~Closed() { quota.chat_closed(); }
  } closed{quota_};
  const auto over = [&](const std::string& why) {
    log("the live chat ended (" + why + "); waiting for the next broadcast");
    ended_chats_.push_back(chat_id);
    if (ended_chats_.size() > REMEMBERED_ENDED_CHATS) ended_chats_.pop_front();
    const std::lock_guard lock(shared_mutex_);
    live_chat_id_.clear();
  };
  std::string token;
  bool history = true;
  while (!stopping_.is_set()) {
    std::optional<ChatPage> page;
    try {
      page = fetch(chat_id, history ? "" : token);
    } catch (const ChatOver& e) {
      return over(e.why);
    }
    if (!page) continue;  // fetch waited out its back-off
    if (history) {
      log("reading the live chat");
      const std::lock_guard lock(shared_mutex_);
      live_chat_id_ = chat_id;
    }
    // The first page is the chat's history: remembered, never read aloud.
    const bool ended = relay_page(*page, history);
    history = false;
    if (!page->next_page_token.empty()) token = page->next_page_token;
    if (ended || page->offline) return over(ended ? "chatEndedEvent" : "offlineAt");
    if (!pause(next_poll_wait(page->polling_interval_ms, quota_.poll_floor()))) return;
  }
}

std::optional<ChatPage> LiveChatSession::fetch(const std::string& chat_id,
                                               const std::string& page_token) {
  std::string path = "/liveChat/messages?liveChatId=" + net::url_encode(chat_id) +
                     "&part=" + net::url_encode("snippet,authorDetails");
  if (!page_token.empty()) path += "&pageToken=" + net::url_encode(page_token);
  std::optional<ChatPage> page;
  try {
    page = read_chat_page(call(path), options_.max_items_per_page);
  } catch (const GoogleError& e) {
    if (e.sign_in_gone()) throw;
    if (chat_gone(e)) throw ChatOver{e.reason().empty() ? e.what() : e.reason()};
    trouble(describe(e));
    back_off();
    return std::nullopt;
  }
  if (!page) {
    trouble("YouTube sent a chat page of an unknown shape");
    back_off();
    return std::nullopt;
  }
  recovered();
  if (page->dropped > 0) {
    log("a chat page held " + std::to_string(page->dropped) +
        " more messages than a page may; they were skipped");
  }
  return page;
}

bool LiveChatSession::first_sighting(const std::string& id, const std::string& author) {
  if (!recent_.emplace(id, author).second) return false;
  recent_order_.push_back(id);
  if (recent_order_.size() > options_.remembered_ids) {
    recent_.erase(recent_order_.front());
    recent_order_.pop_front();
  }
  return true;
}

bool LiveChatSession::own_notice(const Json& frame) {
  if (frame.value("kind", "") != "chat" || frame.value("user_id", "") != own_channel_id_) {
    return false;
  }
  const std::string text = frame.value("message", "");
  const std::lock_guard lock(shared_mutex_);
  const auto now = Clock::now();
  std::erase_if(posting_, [&](const auto& p) { return now - p.second > POSTING_MEMORY; });
  const auto it = std::ranges::find_if(posting_, [&](const auto& p) { return p.first == text; });
  if (it == posting_.end()) return false;
  posting_.erase(it);
  return true;
}

bool LiveChatSession::relay_page(const ChatPage& page, bool history) {
  bool ended = false;
  std::size_t skipped = 0;
  std::string first_reason;
  for (const auto& item : page.items) {
    const std::string id = item.is_object() ? text_of(item, "id") : std::string();
    MappedChatMessage mapped = frame_from_chat_message(item);
    if (mapped.chat_ended) ended = true;
    if (!mapped.frame) {
      if (!mapped.skipped.empty() && !history && skipped++ == 0) first_reason = mapped.skipped;
      continue;
    }
    Json& frame = *mapped.frame;
    if (!id.empty() && !first_sighting(id, frame.value("user_id", ""))) continue;
    if (history || own_notice(frame)) continue;
    if (frame.value("kind", "") == "moderation" && frame.value("action", "") == "delete") {
      const auto author = recent_.find(frame.value("message_id", ""));
      if (author != recent_.end() && !author->second.empty()) {
        frame["user_login"] = author->second;
      }
    }
    if (relay_) relay_(frame.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  if (skipped > 0) {
    log("skipped " + std::to_string(skipped) + " chat message" + (skipped == 1 ? "" : "s") + " (" +
        first_chars(first_reason, 120) + ")");
  }
  return ended;
}

}  // namespace lirra::backend
