// lirra-backend (not in development mode) against the Google stand-in: the sign-in through
// Google's redirects, live-chat messages relayed as stream frames (history skipped, each message
// once), the chat ending and a new broadcast, the server's polling interval and quota errors,
// token refresh and a refused grant, bad pages, chat out through insert, tokens kept sealed, and
// lirra-cli's YouTube pairing and listening.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/app_run_support.h"
#include "base/files.h"
#include "base/text.h"
#include "net/url.h"
#include "stream/backend_client.h"
#include "support/youtube_backend.h"
#include "test_env.h"

namespace lirra::testing {
namespace {

using namespace std::chrono_literals;
using fakes::ChatEnd;
using fakes::GoogleFake;
using Clock = std::chrono::steady_clock;

constexpr const char* LIST_PATH = "/youtube/v3/liveChat/messages";

Json author(const std::string& channel_id, const std::string& name) {
  return {{"channelId", channel_id}, {"displayName", name}};
}

// A chat line's fields over the documented textMessageEvent.
Json chat_line(const std::string& user, const std::string& text) {
  return {{"authorDetails", author("UC" + to_lower_ascii(user) + "0000000000", user)},
          {"snippet", {{"displayMessage", text}, {"textMessageDetails", {{"messageText", text}}}}}};
}

class YouTubeBackendTest : public ::testing::Test {
 protected:
  GoogleFake google;
  std::unique_ptr<YouTubeBackend> backend = std::make_unique<YouTubeBackend>(google);

  stream::BackendSession paired() {
    auto session = backend->pair();
    EXPECT_TRUE(session) << backend->process().stderr_text();
    return session.value_or(stream::BackendSession{});
  }

  std::unique_ptr<AppStream> open_stream(const stream::BackendSession& s) {
    auto stream = std::make_unique<AppStream>(backend->base_url(), s.app_session);
    const auto hello = stream->next();
    EXPECT_TRUE(hello && (*hello)["kind"] == "hello");
    return stream;
  }

  // The polls of one chat, oldest first.
  std::vector<fakes::FakeGoogleRequest> polls(const std::string& chat, bool with_token = true) {
    std::vector<fakes::FakeGoogleRequest> out;
    for (auto& r : google.requests_to("GET", LIST_PATH)) {
      if (net::query_value(r.query, "liveChatId") != chat) continue;
      if (net::query_value(r.query, "pageToken").has_value() == with_token) out.push_back(r);
    }
    return out;
  }

  // Past the chat's history: the service has asked for a page after it, so what is added now is
  // news.
  void wait_polling(const std::string& chat, std::size_t polls_after = 1) {
    ASSERT_TRUE(wait_until([&] { return polls(chat).size() >= polls_after; }, 90s))
        << backend->process().stderr_text();
  }

  std::optional<Json> next_chat(AppStream& stream) { return stream.next_of("chat", 30s); }

  int log_lines_with(const std::string& needle) {
    const std::string log = backend->process().stderr_text();
    int n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(YouTubeBackendTest, PairingFollowsGooglesRedirectsAndAsksForOfflineAccessToTheScopes) {
  int final_status = 0;
  const auto session = backend->pair(&final_status);
  ASSERT_TRUE(session) << backend->process().stderr_text();
  EXPECT_EQ(final_status, 200);
  EXPECT_EQ(session->login, "@streamer");

  const auto authorize = google.requests_to("GET", "/o/oauth2/v2/auth");
  ASSERT_EQ(authorize.size(), 1u);
  const std::string& q = authorize[0].query;
  EXPECT_EQ(net::query_value(q, "response_type"), "code");
  EXPECT_EQ(net::query_value(q, "access_type"), "offline");
  EXPECT_EQ(net::query_value(q, "prompt"), "consent");
  EXPECT_EQ(net::query_value(q, "client_id"), GoogleFake::CLIENT_ID);
  EXPECT_EQ(net::query_value(q, "redirect_uri"), backend->base_url() + "/oauth/youtube/callback");
  EXPECT_EQ(net::query_value(q, "scope"),
            std::string(GoogleFake::SCOPE_READONLY) + " " + GoogleFake::SCOPE_FORCE_SSL);
  EXPECT_EQ(net::query_value(q, "state").value_or("").size(), 32u);
  const auto channels = google.requests_to("GET", "/youtube/v3/channels");
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(net::query_value(channels[0].query, "mine"), "true");
  EXPECT_TRUE(channels[0].authorization.starts_with("Bearer ya29."));

  // The app stream greets with the handle and no missing permission.
  AppStream stream(backend->base_url(), session->app_session);
  const auto hello = stream.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["login"], "@streamer");
  EXPECT_EQ((*hello)["missing_scopes"], Json::array());

  // A channel without a handle is known by its channel id; a scope left unticked is reported.
  google.sign_in_as({"UCnohandle000000000000001", "No Handle", ""},
                    std::vector<std::string>{GoogleFake::SCOPE_READONLY});
  const auto plain = backend->pair();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->login, "UCnohandle000000000000001");
  AppStream second(backend->base_url(), plain->app_session);
  EXPECT_EQ(second.next().value_or(Json())["missing_scopes"],
            Json::array({GoogleFake::SCOPE_FORCE_SSL}));
}

TEST_F(YouTubeBackendTest, ARefusedReusedOrForgedSignInShowsAClearPageAndLeavesNoSession) {
  const auto start = [&](const std::string& pair) {
    net::HttpRequest request;
    request.url = backend->base_url() + "/oauth/youtube/start?pair=" + pair;
    request.follow_redirects = false;
    const auto reply = net::http_send(request);
    EXPECT_EQ(reply.status, 302);
    return reply.headers.get_or("Location", "");
  };
  const auto state_of = [](const std::string& location) {
    return net::query_value(location.substr(location.find('?') + 1), "state").value_or("");
  };
  const auto callback = [&](const std::string& query) {
    return net::http_get(backend->base_url() + "/oauth/youtube/callback?" + query);
  };
  const auto poll = [&](const std::string& pair) {
    return backend->process().call("GET", "/oauth/poll?pair=" + pair, "").second["status"];
  };
  struct Case {
    const char* name;
    std::function<net::HttpResponse()> act;
    int status;
    const char* page_has;
    const char* pair;  // stays pending
  };
  std::string reused;
  const std::vector<Case> cases{
      {"denied at Google",
       [&] {
         google.deny_next_sign_in();
         return follow_in_browser(backend->base_url() + "/oauth/youtube/start?pair=denied");
       },
       403, "not allowed", "denied"},
      {"a state used twice",
       [&] {
         const std::string location = start("twice");
         EXPECT_EQ(follow_in_browser(location).status, 200);
         return callback("code=abc&state=" + net::url_encode(state_of(location)));
       },
       400, "already used", nullptr},
      {"a forged state", [&] { return callback("code=abc&state=forged"); }, 400, "unknown",
       nullptr},
      {"no state", [&] { return callback("code=abc"); }, 400, "unknown", nullptr},
      {"no code", [&] { return callback("state=" + net::url_encode(state_of(start("nocode")))); },
       400, "no sign-in code", "nocode"},
      {"a code Google does not know",
       [&] {
         return callback("code=4%2Fnot-a-code&state=" + net::url_encode(state_of(start("bad"))));
       },
       502, "could not finish", "bad"},
      {"a token endpoint that hangs",
       [&] {
         google.hang_token_endpoint(30s);
         auto page = follow_in_browser(backend->base_url() + "/oauth/youtube/start?pair=hung");
         google.hang_token_endpoint(0ms);
         return page;
       },
       502, "did not answer", "hung"},
  };
  for (const auto& c : cases) {
    const auto page = c.act();
    EXPECT_EQ(page.status, c.status) << c.name << ": " << page.body;
    EXPECT_NE(page.body.find(c.page_has), std::string::npos) << c.name << ": " << page.body;
    if (c.pair) {
      EXPECT_EQ(poll(c.pair), "pending") << c.name;
    }
  }
  EXPECT_EQ(poll("twice"), "ok");
  const std::string log = backend->process().stderr_text();
  for (const auto& token : google.issued_tokens()) EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(YouTubeBackendTest, EachMessageBecomesItsFrameOnceAndTheHistoryIsNotRead) {
  const std::string chat = google.start_broadcast(YT_STREAMER.id);
  google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Early", "said before"));
  google.add_message(YT_STREAMER.id, "superChatEvent", Json::object());
  const auto s = paired();
  auto stream = open_stream(s);
  wait_polling(chat);

  const std::string said_id =
      google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Ann", "hello there"));
  auto frame = next_chat(*stream);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["user"], "Ann");
  EXPECT_EQ((*frame)["message"], "hello there");
  EXPECT_EQ((*frame)["message_id"], said_id);
  EXPECT_EQ((*frame)["user_login"], "UCann0000000000");
  EXPECT_EQ((*frame)["user_id"], "UCann0000000000");

  struct Case {
    const char* type;
    Json fields;
    Json expected;  // members the frame must carry
  };
  const std::vector<Case> cases{
      {"superChatEvent", Json::object(),
       Json::parse(R"({"kind":"superchat","user":"Viewer One","amount":"$5.00","currency":"USD",
         "amount_micros":5000000,"tier":"2","message":"Love the stream!"})")},
      {"superStickerEvent", Json::object(),
       Json::parse(R"({"kind":"superchat","amount":"€2.00","amount_micros":2000000})")},
      {"newSponsorEvent", Json::object(), Json::parse(R"({"kind":"member","tier":"Gold"})")},
      {"memberMilestoneChatEvent", Json::object(),
       Json::parse(R"({"kind":"member","months":12,"message":"A year already!"})")},
      {"membershipGiftingEvent", Json::object(),
       Json::parse(R"({"kind":"member","message":"gifted 5 Gold memberships to the community"})")},
      {"messageDeletedEvent",
       {{"snippet", {{"messageDeletedDetails", {{"deletedMessageId", said_id}}}}}},
       Json{{"kind", "moderation"},
            {"action", "delete"},
            {"message_id", said_id},
            {"user_login", "UCann0000000000"}}},
      {"userBannedEvent", Json::object(),
       Json::parse(
           R"({"kind":"moderation","action":"ban","user_login":"UCviewer0000000000000003"})")},
  };
  for (const auto& c : cases) {
    google.add_message(YT_STREAMER.id, c.type, c.fields);
    frame = stream->next();
    ASSERT_TRUE(frame) << c.type;
    for (const auto& [name, value] : c.expected.items()) {
      EXPECT_EQ((*frame)[name], value) << c.type << " " << name << " in " << frame->dump();
    }
  }
  // Types with nothing to read, or unknown, are skipped; the next line still comes.
  google.add_message(YT_STREAMER.id, "giftMembershipReceivedEvent");
  google.add_message(YT_STREAMER.id, "textMessageEvent",
                     {{"snippet", {{"type", "hologramEvent"}}}});
  google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Bo", "after the odd ones"));
  frame = stream->next();
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["message"], "after the odd ones");
  for (const auto& r : polls(chat)) {
    EXPECT_EQ(net::query_value(r.query, "part"), "snippet,authorDetails");
    EXPECT_TRUE(r.authorization.starts_with("Bearer "));
  }
  EXPECT_EQ(google.too_soon_polls(), 0);
  EXPECT_TRUE(wait_until([&] { return log_lines_with("hologramEvent") == 1; }, 30s));
}

TEST_F(YouTubeBackendTest, AnEndedChatWaitsForTheNextBroadcastAndNothingIsReadTwice) {
  const auto s = paired();
  const std::string first = google.start_broadcast(YT_STREAMER.id);
  auto stream = open_stream(s);
  std::vector<std::string> heard;
  const auto say = [&](const std::string& text) {
    google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Cy", text));
  };
  std::string chat = first;
  for (const ChatEnd how : {ChatEnd::OfflinePage, ChatEnd::EndedError, ChatEnd::EndedMessage}) {
    wait_polling(chat);
    say("before the end of " + chat);
    const auto before = next_chat(*stream);
    ASSERT_TRUE(before);
    heard.push_back((*before)["message"]);
    google.end_chat(YT_STREAMER.id, how);
    chat = google.start_broadcast(YT_STREAMER.id);
    // The new chat's history is skipped like any other; what comes after it is read.
    wait_polling(chat);
    say("in " + chat);
    const auto after = next_chat(*stream);
    ASSERT_TRUE(after);
    heard.push_back((*after)["message"]);
  }
  EXPECT_EQ(heard.size(), 6u);
  std::vector<std::string> unique = heard;
  std::ranges::sort(unique);
  EXPECT_EQ(std::ranges::unique(unique).begin(), unique.end()) << Json(heard).dump();
  EXPECT_FALSE(stream->next_of("chat", 3s)) << "nothing more, nothing twice";
  EXPECT_EQ(log_lines_with("the live chat ended"), 3);
}

TEST_F(YouTubeBackendTest, PollsNeverComeSoonerThanTheServerAsksNorSoonerThanASecond) {
  const auto s = paired();
  const std::string chat = google.start_broadcast(YT_STREAMER.id);
  auto stream = open_stream(s);
  for (const long long interval : {1'800LL, 0LL}) {
    google.set_polling_interval(YT_STREAMER.id, interval);
    const std::size_t before = polls(chat).size();
    wait_polling(chat, before + 5);
    const auto all = polls(chat);
    for (std::size_t i = before + 1; i < all.size(); ++i) {
      const auto gap =
          std::chrono::duration_cast<std::chrono::milliseconds>(all[i].at - all[i - 1].at);
      // Arrivals can come closer than the wait when a reply left late under load; the stand-in's
      // own count below times each poll from the reply that gave its token, to the millisecond.
      EXPECT_GE(gap.count(), std::max(interval, 1'000LL) - 250) << "interval " << interval;
    }
  }
  EXPECT_EQ(google.too_soon_polls(), 0);
}

TEST_F(YouTubeBackendTest, WithGooglesDefaultQuotaPollsArePacedToLastTheDay) {
  backend = std::make_unique<YouTubeBackend>(google, false, 10'000);
  const auto s = paired();
  const std::string chat = google.start_broadcast(YT_STREAMER.id);
  google.set_polling_interval(YT_STREAMER.id, 1'000);
  auto stream = open_stream(s);
  wait_polling(chat, 3);
  const auto all = polls(chat);
  for (std::size_t i = 1; i < all.size(); ++i) {
    // 10,000 units, 5 a poll, to last two hours of one chat: one poll each 3.6 s at the most.
    EXPECT_GE(
        std::chrono::duration_cast<std::chrono::milliseconds>(all[i].at - all[i - 1].at).count(),
        3'550);
  }
}

TEST_F(YouTubeBackendTest, QuotaErrorsBackOffAreLoggedOnceAndReadingGoesOn) {
  const auto s = paired();
  const std::string chat = google.start_broadcast(YT_STREAMER.id);
  auto stream = open_stream(s);
  wait_polling(chat);
  for (const char* reason : {"quotaExceeded", "rateLimitExceeded"}) {
    const std::size_t before = polls(chat).size();
    google.fail_next_polls(3, reason);
    google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Di", reason));
    const auto frame = next_chat(*stream);
    ASSERT_TRUE(frame) << reason;
    EXPECT_EQ((*frame)["message"], reason);
    // Three refused polls, each wait longer than the last (2 s, 4 s, 8 s).
    const auto all = polls(chat);
    ASSERT_GE(all.size(), before + 4);
    const auto gap = [&](std::size_t i) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(all[i + 1].at - all[i].at)
          .count();
    };
    EXPECT_GE(gap(before + 1), 1'950) << reason;
    EXPECT_GE(gap(before + 2), 3'950) << reason;
    EXPECT_EQ(log_lines_with(std::string("(") + reason + ")"), 1) << reason;
  }
  EXPECT_EQ(log_lines_with("YouTube answers again"), 2);
}

TEST_F(YouTubeBackendTest, AnExpiredTokenIsRefreshedAndARefusedGrantAsksForANewSignIn) {
  const auto s = paired();
  const std::string chat = google.start_broadcast(YT_STREAMER.id);
  auto stream = open_stream(s);
  wait_polling(chat);
  const auto refreshes = [&] {
    const auto token_calls = google.requests_to("POST", "/token");
    return std::ranges::count_if(token_calls, [](const auto& r) {
      return net::query_value(r.body, "grant_type") == "refresh_token";
    });
  };
  google.expire_access_tokens();
  google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Ed", "after the refresh"));
  const auto frame = next_chat(*stream);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["message"], "after the refresh");
  EXPECT_EQ(refreshes(), 1);

  google.expire_access_tokens();
  google.fail_refreshes(true);
  const auto hello = stream->next_of("hello", 60s);
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["missing_scopes"],
            Json::array({GoogleFake::SCOPE_READONLY, GoogleFake::SCOPE_FORCE_SSL}));
  try {
    stream::send_chat(s, "hello");
    FAIL() << "chat went out on a refused grant";
  } catch (const stream::BackendError& e) {
    EXPECT_EQ(e.status(), 403);
    EXPECT_NE(std::string(e.what()).find("reconnect YouTube"), std::string::npos) << e.what();
  }
  // Signing in again repairs it.
  google.fail_refreshes(false);
  const auto again = paired();
  AppStream repaired(backend->base_url(), again.app_session);
  EXPECT_EQ(repaired.next().value_or(Json())["missing_scopes"], Json::array());
}

TEST_F(YouTubeBackendTest, BadPagesAreSkippedAndTheChatGoesOn) {
  const auto s = paired();
  const std::string chat = google.start_broadcast(YT_STREAMER.id);
  auto stream = open_stream(s);
  wait_polling(chat);
  Json list = GoogleFake::example("live_chat_messages_list");
  list.erase("nextPageToken");
  const auto page_of = [&](Json items, Json interval = 1000) {
    Json page = list;
    page["items"] = std::move(items);
    page["pollingIntervalMillis"] = std::move(interval);
    return page.dump();
  };
  Json many = Json::array();
  for (int i = 0; i < 10'000; ++i) {
    Json item = GoogleFake::example("message_textMessageEvent");
    item["id"] = "LCC.many" + std::to_string(i);
    many.push_back(item);
  }
  Json broken = GoogleFake::example("message_textMessageEvent");
  broken["id"] = "LCC.broken";
  broken["authorDetails"] = "nobody";
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* type;
    std::size_t frames;  // relayed from the page
  };
  const std::vector<Case> cases{
      {"HTML instead of JSON", 200, "<html><body>Hi</body></html>", "text/html", 0},
      {"an HTML error page", 502, "<html><body>Bad gateway</body></html>", "text/html", 0},
      {"items not a list", 200, R"({"items":{"a":1}})", "application/json", 0},
      {"items without snippet", 200, page_of(Json::array({{{"id", "LCC.x"}}, 5, "text"})),
       "application/json", 0},
      {"fields of the wrong type", 200, page_of(Json::array({broken}), "soon"), "application/json",
       0},
      {"an interval of zero", 200, page_of(Json::array(), 0), "application/json", 0},
      {"10,000 items", 200, page_of(many), "application/json", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    google.answer_next_poll(c.status, c.body, c.type);
    for (std::size_t i = 0; i < c.frames; ++i) ASSERT_TRUE(next_chat(*stream)) << i;
    const std::string text = std::string("still here after ") + c.name;
    google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Flo", text));
    const auto frame = next_chat(*stream);
    ASSERT_TRUE(frame) << backend->process().stderr_text();
    EXPECT_EQ((*frame)["message"], text);
  }
  EXPECT_NE(backend->process().stderr_text().find("9500 more messages"), std::string::npos);
  EXPECT_EQ(google.too_soon_polls(), 0);
}

TEST_F(YouTubeBackendTest, APollingIntervalOfADayIsHeldToAMinute) {
  const auto s = paired();
  const std::string chat = google.start_broadcast(YT_STREAMER.id);
  auto stream = open_stream(s);
  wait_polling(chat);
  Json day = GoogleFake::example("live_chat_messages_list");
  day.erase("nextPageToken");
  day["pollingIntervalMillis"] = 86'400'000;
  google.answer_next_poll(200, day.dump(), "application/json");
  const std::size_t before = polls(chat).size();
  // The next poll gets the page of a day; the one after it comes a minute later.
  ASSERT_TRUE(wait_until([&] { return polls(chat).size() >= before + 2; }, 100s));
  const auto all = polls(chat);
  const auto waited = all[before + 1].at - all[before].at;
  EXPECT_GE(waited, 59s);
  EXPECT_LE(waited, 65s);
}

TEST_F(YouTubeBackendTest, ChatOutGoesThroughInsertAndIsNotReadBack) {
  const auto s = paired();
  // No broadcast: a clear answer.
  try {
    stream::send_chat(s, "nobody hears this");
    FAIL() << "posted without a live chat";
  } catch (const stream::BackendError& e) {
    EXPECT_EQ(e.status(), 409);
    EXPECT_NE(std::string(e.what()).find("No YouTube broadcast is live"), std::string::npos);
  }
  // Live, without an app stream: the broadcast is looked up.
  const std::string chat = google.start_broadcast(YT_STREAMER.id);
  stream::send_chat(s, "first notice");
  // Live, with the chat being read: the notice reaches the chat and is not read back to the app.
  auto stream = open_stream(s);
  wait_polling(chat);
  const std::string notice = "The !tts command is on cooldown, try again in 5s.";
  stream::send_chat(s, notice);
  google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Gus", "after the notice"));
  const auto frame = next_chat(*stream);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["message"], "after the notice");
  EXPECT_EQ(google.inserted_messages(), (std::vector<std::string>{"first notice", notice}));
  const auto inserts = google.requests_to("POST", LIST_PATH);
  ASSERT_EQ(inserts.size(), 2u);
  EXPECT_EQ(net::query_value(inserts[1].query, "part"), "snippet");
  const Json body = Json::parse(inserts[1].body);
  EXPECT_EQ(body["snippet"]["liveChatId"], chat);
  EXPECT_EQ(body["snippet"]["type"], "textMessageEvent");
  EXPECT_EQ(body["snippet"]["textMessageDetails"]["messageText"], notice);
  // A chat that ended: a clear answer too.
  google.end_chat(YT_STREAMER.id, ChatEnd::EndedError);
  ASSERT_TRUE(wait_until([&] { return log_lines_with("the live chat ended") == 1; }, 30s));
  try {
    stream::send_chat(s, "too late");
    FAIL() << "posted to an ended chat";
  } catch (const stream::BackendError& e) {
    EXPECT_EQ(e.status(), 409);
  }
}

TEST_F(YouTubeBackendTest, WithNoBroadcastTheServiceChecksEveryThirtySecondsAndSaysSoOnce) {
  const auto s = paired();
  auto stream = open_stream(s);
  const auto lookups = [&] { return google.requests_to("GET", "/youtube/v3/liveBroadcasts"); };
  // Pairing looks nothing up: the first lookup is the stream's, the second its first retry.
  ASSERT_TRUE(wait_until([&] { return lookups().size() >= 2; }, 100s));
  const auto all = lookups();
  const auto gap = std::chrono::duration_cast<std::chrono::seconds>(all[1].at - all[0].at);
  EXPECT_GE(gap.count(), 29);
  EXPECT_LE(gap.count(), 40);
  for (const auto& r : all) {
    // Exactly one filter, as the reference asks: the signed-in user's active broadcasts.
    EXPECT_EQ(net::query_value(r.query, "broadcastStatus"), "active");
    EXPECT_FALSE(net::query_value(r.query, "mine"));
  }
  EXPECT_EQ(log_lines_with("no live broadcast"), 1);
  google.start_broadcast(YT_STREAMER.id);
  google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Hal", "history"));
  ASSERT_TRUE(wait_until([&] { return log_lines_with("reading the live chat") == 1; }, 60s));
  google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Hal", "live at last"));
  const auto frame = stream->next_of("chat", 60s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["message"], "live at last");
}

TEST_F(YouTubeBackendTest, TheDatabaseHoldsNoTokenInPlainTextAndTheLastStreamStopsPolling) {
  const auto s = paired();
  const std::string chat = google.start_broadcast(YT_STREAMER.id);
  {
    auto stream = open_stream(s);
    wait_polling(chat);
    google.expire_access_tokens();
    google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Ivy", "refresh me"));
    ASSERT_TRUE(next_chat(*stream));
    stream->close();
  }
  // No stream, no polling.
  ASSERT_TRUE(wait_until(
      [&] {
        const auto count = polls(chat).size();
        std::this_thread::sleep_for(3s);
        return polls(chat).size() == count;
      },
      30s));
  backend->restart();  // checkpoints the write-ahead log into the file
  std::string bytes;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    bytes += read_file(backend->db().string() + suffix).value_or("");
  }
  ASSERT_GT(bytes.size(), 0u);
  const auto tokens = google.issued_tokens();
  ASSERT_GE(tokens.size(), 3u);
  for (const auto& token : tokens) EXPECT_EQ(bytes.find(token), std::string::npos) << token;
  EXPECT_EQ(bytes.find(GoogleFake::CLIENT_SECRET), std::string::npos);
  EXPECT_EQ(file_mode(backend->db()), 0600);
  const std::string log = backend->process().stderr_text();
  for (const auto& token : tokens) EXPECT_EQ(log.find(token), std::string::npos);

  // Erasing the channel's data revokes the grant at Google.
  auto moved = s;
  moved.base_url = backend->base_url();
  stream::delete_data(moved);
  EXPECT_EQ(google.revoked_tokens().size(), 1u);
}

// lirra-cli with the YouTube session, as a streamer runs it.
TEST_F(YouTubeBackendTest, LirraCliPairsWithYouTubeAndListensToItsEvents) {
  TempDir home;
  const auto session_file = home.path() / "session" / "youtube.json";
  CleanEnv env(home.path());
  env.set("LIRRA_YOUTUBE_SESSION_FILE", session_file.string())
      .set("LIRRA_TWITCH_DEV", "1")
      .set("LIRRA_TWITCH_BACKEND", backend->base_url());
  const auto start_cli = [&](const std::vector<std::string>& args,
                             const std::filesystem::path& out) {
    std::string command = "exec '" + (app_dir() / "lirra-cli").string() + "' stream";
    for (const auto& a : args) command += " '" + a + "'";
    command += " >'" + out.string() + "' 2>&1";
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", command};
    spec.env = env.entries();
    return ChildProcess::start(spec);
  };
  const auto pair_out = home.path() / "pair.txt";
  auto pairing = start_cli({"pair", "--youtube", "--timeout", "90"}, pair_out);
  std::string url;
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string text = read_file(pair_out).value_or("");
        const auto at = text.find("Sign in at: ");
        if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
        url = trim(text.substr(at + 12, text.find('\n', at) - at - 12));
        return true;
      },
      60s));
  EXPECT_TRUE(url.starts_with(backend->base_url() + "/oauth/youtube/start?pair=")) << url;
  EXPECT_EQ(follow_in_browser(url).status, 200);
  ASSERT_EQ(pairing->wait_for(60s), 0) << read_file(pair_out).value_or("");
  EXPECT_NE(read_file(pair_out).value_or("").find("Paired YouTube as @streamer"),
            std::string::npos);

  const std::string chat = google.start_broadcast(YT_STREAMER.id);
  const auto listen_out = home.path() / "listen.txt";
  auto listening = start_cli({"listen", "--youtube"}, listen_out);
  wait_polling(chat);
  const std::string id =
      google.add_message(YT_STREAMER.id, "textMessageEvent", chat_line("Jo", "from the cli"));
  ASSERT_TRUE(wait_until(
      [&] { return read_file(listen_out).value_or("").find("from the cli") != std::string::npos; },
      60s));
  const std::string line = read_file(listen_out).value_or("");
  const Json event = Json::parse(line.substr(line.find('{'), line.find('\n') - line.find('{')));
  EXPECT_EQ(event["provider"], "youtube");
  EXPECT_EQ(event["user"], "Jo");
  EXPECT_EQ(event["message_id"], id);
  ::kill(listening->pid(), SIGTERM);
  EXPECT_TRUE(listening->wait_for(30s));
}

}  // namespace
}  // namespace lirra::testing
