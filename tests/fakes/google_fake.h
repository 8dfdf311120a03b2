#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

// A small stand-in for Google's OAuth 2.0 endpoints and the parts of the YouTube Data API
// lirra-backend uses, written from Google's public documentation, serving on 127.0.0.1:
// authorize (redirecting back as a signed-in user would), token (code and refresh), revoke,
// channels.list, liveBroadcasts.list, liveChatMessages.list (history first, then pages by
// nextPageToken, refusing a poll sooner than pollingIntervalMillis) and liveChatMessages.insert,
// with the documented error bodies. Every reply and message starts from the documented shape kept
// in google_examples/ (each with its page) with the fields of the case filled in. Test controls
// add messages, end chats, start broadcasts and make it misbehave the ways Google may.
namespace lirra::fakes {

struct FakeYouTubeChannel {
  std::string id;  // "UC…"
  std::string title;
  std::string handle;  // "@name", or empty for a channel without one
};

// One request as the stand-in received it.
struct FakeGoogleRequest {
  std::string method;
  std::string path;  // without the query
  std::string query;
  std::string authorization;
  std::string body;
  std::chrono::steady_clock::time_point at;
};

// How a live chat ends.
enum class ChatEnd {
  OfflinePage,   // pages go on, with offlineAt set
  EndedError,    // list answers 403 liveChatEnded
  EndedMessage,  // a chatEndedEvent message, then 403 liveChatEnded
};

class GoogleFake {
 public:
  static constexpr const char* CLIENT_ID = "lirra-test.apps.googleusercontent.com";
  static constexpr const char* CLIENT_SECRET = "lirra-test-google-secret";
  static constexpr const char* SCOPE_READONLY = "https://www.googleapis.com/auth/youtube.readonly";
  static constexpr const char* SCOPE_FORCE_SSL =
      "https://www.googleapis.com/auth/youtube.force-ssl";

  static std::filesystem::path examples_dir();
  // The "example" of a documented shape in google_examples/.
  static Json example(const std::string& name);

  GoogleFake();
  ~GoogleFake();
  GoogleFake(const GoogleFake&) = delete;
  GoogleFake& operator=(const GoogleFake&) = delete;

  std::string base_url() const;  // http://127.0.0.1:PORT
  // The "google" section of lirra-backend's config file for this stand-in.
  Json config_section() const;

  // --- sign-in ------------------------------------------------------------------------------
  // The account signed in at "Google" in the browser; `granted` limits the scopes the consent
  // screen grants (default: every scope asked for).
  void sign_in_as(const FakeYouTubeChannel& channel,
                  std::optional<std::vector<std::string>> granted = std::nullopt);
  void deny_next_sign_in();  // error=access_denied
  void hang_token_endpoint(std::chrono::milliseconds delay);
  void fail_refreshes(bool fail);                  // 400 invalid_grant
  void expire_access_tokens();                     // every access token so far: 401
  std::vector<std::string> issued_tokens() const;  // access and refresh tokens
  std::vector<std::string> revoked_tokens() const;

  // --- live ---------------------------------------------------------------------------------
  // A new broadcast of the channel goes live; its liveChatId.
  std::string start_broadcast(const std::string& channel_id);
  // The channel's live broadcast ends and its chat with it.
  void end_chat(const std::string& channel_id, ChatEnd how);
  // Adds a message to the channel's live chat: the documented example `message_<type>` with
  // `fields` merged over it (RFC 7396 merge patch; the author given as
  // {"authorDetails": {"channelId", "displayName"}}). Its id, fresh when the patch gives none.
  std::string add_message(const std::string& channel_id, const std::string& type,
                          const Json& fields = Json::object());
  // pollingIntervalMillis of the channel's chat replies (default 1000).
  void set_polling_interval(const std::string& channel_id, long long millis);

  // The next `count` liveChatMessages.list calls that carry a pageToken answer the documented
  // 403 of `reason`: "quotaExceeded" or "rateLimitExceeded".
  void fail_next_polls(int count, const std::string& reason);
  // The next liveChatMessages.list call that carries a pageToken answers this raw body.
  void answer_next_poll(int status, std::string body, std::string content_type);
  // Every liveChatMessages.list call refused for coming sooner than pollingIntervalMillis.
  int too_soon_polls() const;

  // Texts posted with liveChatMessages.insert, in order.
  std::vector<std::string> inserted_messages() const;
  std::vector<FakeGoogleRequest> requests() const;
  // Requests to a path (without the query).
  std::vector<FakeGoogleRequest> requests_to(const std::string& method,
                                             const std::string& path) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lirra::fakes
