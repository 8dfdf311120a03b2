// The pure pieces of lirra-backend's YouTube side: the google config section, Google's error and
// token bodies, the mapping of the documented live-chat messages to stream frames, the reading of
// a chat page, the wait between polls and the quota budget.
#include <gtest/gtest.h>

#include "backend_config.h"
#include "fakes/google_fake.h"
#include "google_api.h"
#include "provider_http.h"
#include "youtube_frames.h"
#include "youtube_quota.h"

namespace lirra::backend {
namespace {

using namespace std::chrono_literals;
using fakes::GoogleFake;

TEST(GoogleConfigSection, GoogleAddressesAreTheDefaultsAndBadSectionsAreRefused) {
  const auto config = parse_backend_config(R"({"google":{"client_id":"id","client_secret":"s",
      "api_url":"http://127.0.0.1:9/youtube/v3/"}})");
  ASSERT_TRUE(config.google);
  EXPECT_TRUE(config.has_provider());
  EXPECT_EQ(config.google->auth_url, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(config.google->token_url, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(config.google->api_url, "http://127.0.0.1:9/youtube/v3");
  EXPECT_EQ(config.google->daily_quota, 10'000);
  EXPECT_EQ(parse_backend_config(R"({"google":{"client_id":"i","client_secret":"s",
      "daily_quota":50000}})")
                .google->daily_quota,
            50'000);

  const std::vector<std::pair<const char*, const char*>> refused{
      {R"({"google":{"client_id":"x"}})", "google.client_secret is missing"},
      {R"({"google":{"client_id":"","client_secret":"s"}})", "google.client_id must be"},
      {R"({"google":{"client_id":"x","client_secret":"s","token_url":"ftp://x"}})",
       "google.token_url must start with"},
      {R"({"google":{"client_id":"x","client_secret":"s","api_url":7}})", "google.api_url must be"},
      {R"({"google":{"client_id":"x","client_secret":"s","daily_quota":"lots"}})",
       "google.daily_quota"},
      {R"({"google":{"client_id":"x","client_secret":"s","daily_quota":5}})", "google.daily_quota"},
      {R"({"google":"yes"})", "google must be an object"},
  };
  for (const auto& [text, reason] : refused) {
    try {
      parse_backend_config(text);
      ADD_FAILURE() << text;
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("\"s\""), std::string::npos);
    }
  }
}

TEST(GoogleBodies, ErrorsOfBothFormsAndTokenRepliesAreRead) {
  const auto quota = google_error_body(GoogleFake::example("error_quotaExceeded").dump());
  EXPECT_EQ(quota.reason, "quotaExceeded");
  EXPECT_EQ(quota.message, "The request cannot be completed because you have exceeded your quota.");
  const auto grant = google_error_body(GoogleFake::example("oauth_invalid_grant").dump());
  EXPECT_EQ(grant.reason, "invalid_grant");
  EXPECT_EQ(grant.message, "Token has been expired or revoked.");
  for (const char* junk : {"<html>502</html>", "", "[1]", R"({"error":5})", R"({"error":{}})"}) {
    const auto body = google_error_body(junk);
    EXPECT_TRUE(body.reason.empty() && body.message.empty()) << junk;
  }

  const auto token = parse_token_grant(GoogleFake::example("oauth_token").dump());
  ASSERT_TRUE(token);
  EXPECT_EQ(token->refresh_token, "1//xEoDL4iW3cxlI7yDbSRFYNG01kVKM2C-259HOF2aQbI");
  EXPECT_EQ(token->expires_in, 3920);
  EXPECT_EQ(token->scopes,
            (std::vector<std::string>{"https://www.googleapis.com/auth/drive.metadata.readonly",
                                      "https://www.googleapis.com/auth/calendar.readonly"}));
  const auto refreshed = parse_token_grant(GoogleFake::example("oauth_refresh").dump());
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(refreshed->refresh_token.empty()) << "Google keeps the refresh token";
  EXPECT_FALSE(parse_token_grant(R"({"expires_in":5})"));
  EXPECT_FALSE(parse_token_grant("<html>"));
}

// Equal members, whatever their order.
bool same_members(const Json& a, const Json& b) {
  return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

Json message(const std::string& type) {
  return GoogleFake::example("message_" + type);
}

// Each documented message type, as YouTube sends it, and the frame it becomes.
TEST(YouTubeFrames, TheDocumentedMessagesMapToTheirFrames) {
  const std::string id = message("textMessageEvent")["id"];
  const auto viewer = [&](Json frame) {
    frame["user"] = "Viewer One";
    frame["user_login"] = "UCviewer0000000000000001";
    frame["user_id"] = "UCviewer0000000000000001";
    frame["message_id"] = id;
    return frame;
  };
  const std::vector<std::pair<std::string, Json>> cases{
      {"textMessageEvent", viewer({{"kind", "chat"}, {"message", "hello chat"}})},
      {"superChatEvent", viewer({{"kind", "superchat"},
                                 {"amount", "$5.00"},
                                 {"currency", "USD"},
                                 {"amount_micros", 5'000'000},
                                 {"tier", "2"},
                                 {"message", "Love the stream!"}})},
      {"superStickerEvent", viewer({{"kind", "superchat"},
                                    {"amount", "€2.00"},
                                    {"currency", "EUR"},
                                    {"amount_micros", 2'000'000},
                                    {"tier", "1"}})},
      {"newSponsorEvent", viewer({{"kind", "member"}, {"tier", "Gold"}})},
      {"memberMilestoneChatEvent",
       viewer(
           {{"kind", "member"}, {"months", 12}, {"tier", "Gold"}, {"message", "A year already!"}})},
      {"membershipGiftingEvent",
       viewer({{"kind", "member"},
               {"tier", "Gold"},
               {"message", "gifted 5 Gold memberships to the community"}})},
      {"messageDeletedEvent",
       {{"kind", "moderation"}, {"action", "delete"}, {"message_id", "LCC.deleted"}}},
      {"userBannedEvent",
       {{"kind", "moderation"},
        {"action", "ban"},
        {"user_login", "UCviewer0000000000000003"},
        {"user_id", "UCviewer0000000000000003"}}},
  };
  for (const auto& [type, expected] : cases) {
    const auto mapped = frame_from_chat_message(message(type));
    ASSERT_TRUE(mapped.frame) << type << ": " << mapped.skipped;
    EXPECT_TRUE(same_members(*mapped.frame, expected)) << type << ": " << mapped.frame->dump();
    EXPECT_FALSE(mapped.chat_ended);
  }

  // Read once from the gifter; the chat's end is a signal, not a frame.
  const auto received = frame_from_chat_message(message("giftMembershipReceivedEvent"));
  EXPECT_FALSE(received.frame);
  EXPECT_TRUE(received.skipped.empty());
  const auto ended = frame_from_chat_message(message("chatEndedEvent"));
  EXPECT_FALSE(ended.frame);
  EXPECT_TRUE(ended.chat_ended);

  Json one_gift = message("membershipGiftingEvent");
  one_gift["snippet"]["membershipGiftingDetails"] = {{"giftMembershipsCount", 1}};
  EXPECT_EQ((*frame_from_chat_message(one_gift).frame)["message"],
            "gifted 1 membership to the community");
  Json numeric = message("superChatEvent");
  numeric["snippet"]["superChatDetails"]["amountMicros"] = 1'500'000;
  numeric["snippet"]["superChatDetails"].erase("userComment");
  const Json frame = *frame_from_chat_message(numeric).frame;
  EXPECT_EQ(frame["amount_micros"], 1'500'000);
  EXPECT_FALSE(frame.contains("message"));
}

TEST(YouTubeFrames, MalformedOrUnknownMessagesAreSkippedWithAReason) {
  const Json text = message("textMessageEvent");
  const auto without = [&](Json item, const std::string& pointer) {
    item.erase(pointer);
    return item;
  };
  Json no_author_name = text;
  no_author_name["authorDetails"].erase("displayName");
  Json wrong_text = text;
  wrong_text["snippet"]["textMessageDetails"]["messageText"] = 42;
  Json bad_amount = message("superChatEvent");
  bad_amount["snippet"]["superChatDetails"]["amountMicros"] = "5 dollars";
  Json negative = message("superChatEvent");
  negative["snippet"]["superChatDetails"]["amountMicros"] = -5;
  Json unknown = text;
  unknown["snippet"]["type"] = "hologramEvent";
  Json type_number = text;
  type_number["snippet"]["type"] = 3;
  Json no_details = message("superChatEvent");
  no_details["snippet"].erase("superChatDetails");
  const std::vector<std::pair<const char*, Json>> cases{
      {"no snippet", without(text, "snippet")},
      {"no authorDetails", without(text, "authorDetails")},
      {"no id", without(text, "id")},
      {"no author name", no_author_name},
      {"text of the wrong type", wrong_text},
      {"amount not a number", bad_amount},
      {"negative amount", negative},
      {"unknown type", unknown},
      {"type not text", type_number},
      {"details missing", no_details},
      {"a list", Json::array({1, 2})},
      {"null", Json()},
  };
  for (const auto& [name, item] : cases) {
    const auto mapped = frame_from_chat_message(item);
    EXPECT_FALSE(mapped.frame) << name;
    EXPECT_FALSE(mapped.skipped.empty()) << name;
  }
}

TEST(YouTubeChatPages, APageIsReadWithItsTokenIntervalAndEndAndCapped) {
  Json reply = GoogleFake::example("live_chat_messages_list");
  reply["items"] = Json::array();
  for (int i = 0; i < 10; ++i) reply["items"].push_back(message("textMessageEvent"));
  auto page = read_chat_page(reply, 4);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->items.size(), 4u);
  EXPECT_EQ(page->dropped, 6u);
  EXPECT_EQ(page->next_page_token, "GOiJ4_ag6oUDIL3cu8rh5P0C");
  EXPECT_EQ(page->polling_interval_ms, 5011);
  EXPECT_FALSE(page->offline);

  reply["offlineAt"] = "2024-05-04T20:00:00Z";
  reply["pollingIntervalMillis"] = "soon";
  reply["nextPageToken"] = 7;
  page = read_chat_page(reply, 2000);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->offline);
  EXPECT_FALSE(page->polling_interval_ms);
  EXPECT_TRUE(page->next_page_token.empty());

  for (const char* junk : {R"({"items":{}})", R"({"kind":"x"})", "[]", "null"}) {
    EXPECT_FALSE(read_chat_page(Json::parse(junk), 10)) << junk;
  }
}

TEST(YouTubeChatPages, TheWaitFollowsTheServerWithinOneSecondAndOneMinute) {
  struct Case {
    std::optional<long long> server_ms;
    std::chrono::milliseconds floor;
    std::chrono::milliseconds wait;
  };
  const std::vector<Case> cases{
      {5011, 0ms, 5011ms},
      {0, 0ms, 1s},               // "as fast as you like": still one second apart
      {86'400'000, 0ms, 60s},     // a day: bounded
      {std::nullopt, 0ms, 5s},    // none sent
      {-20, 0ms, 5s},             // nonsense
      {2'000, 3'600ms, 3'600ms},  // the quota's pace is slower
      {2'000, std::chrono::hours(24), 60s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_poll_wait(c.server_ms, c.floor), c.wait)
        << c.server_ms.value_or(-1) << " / " << c.floor.count();
  }
}

TEST(YouTubeQuota, CallsCostTheirUnitsAndPollingPaceStretchesAsTheDayRunsOut) {
  EXPECT_EQ(youtube_quota_cost("GET", "/liveChat/messages"), 5);
  EXPECT_GT(youtube_quota_cost("POST", "/liveChat/messages"), 5);
  EXPECT_EQ(youtube_quota_cost("GET", "/liveBroadcasts"), 1);
  EXPECT_EQ(youtube_quota_cost("GET", "/channels"), 1);

  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  QuotaBudget budget(10'000, [&] { return now; });
  // A full day's quota and one chat: 2,000 polls spread over two hours is one each 3.6 s.
  EXPECT_EQ(budget.poll_floor(), 3'600ms);
  budget.chat_opened();
  budget.chat_opened();
  EXPECT_EQ(budget.poll_floor(), 7'200ms) << "two chats share it";
  budget.chat_closed();
  budget.spend(9'000);
  EXPECT_EQ(budget.remaining(), 1'000);
  EXPECT_EQ(budget.poll_floor(), 36s);
  now += std::chrono::hours(12);
  budget.spend(999);
  EXPECT_EQ(budget.remaining(), 1);
  budget.spend(5);
  EXPECT_GE(budget.poll_floor(), 60s) << "nothing left: the longest wait";
  now += std::chrono::hours(12) + std::chrono::minutes(1);
  EXPECT_EQ(budget.spent_last_day(), 1'004) << "a day later the first units are forgotten";
  now += std::chrono::hours(24);
  EXPECT_EQ(budget.remaining(), 10'000);
}

}  // namespace
}  // namespace lirra::backend
