// lirra-backend (not in development mode) against the Twitch stand-in: the sign-in through
// Twitch's redirects, EventSub events relayed as stream frames, the documented connection rules,
// Helix behind the app's routes, and tokens kept sealed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>

#include <thread>

#include "base/files.h"
#include "net/url.h"
#include "stream/backend_client.h"
#include "support/twitch_backend.h"
#include "test_env.h"

namespace lirra::testing {
namespace {

using namespace std::chrono_literals;
using fakes::TwitchFake;

constexpr std::size_t SUBSCRIPTION_TYPES = 10;

class TwitchBackendTest : public ::testing::Test {
 protected:
  TwitchFake twitch;
  std::unique_ptr<TwitchBackend> backend = std::make_unique<TwitchBackend>(twitch);

  stream::BackendSession paired() {
    auto session = backend->pair();
    EXPECT_TRUE(session) << backend->process().stderr_text();
    return session.value_or(stream::BackendSession{});
  }

  // An open app stream with its EventSub session subscribed at the stand-in.
  std::unique_ptr<AppStream> open_stream(const stream::BackendSession& s) {
    auto stream = std::make_unique<AppStream>(backend->base_url(), s.app_session);
    const auto hello = stream->next();
    EXPECT_TRUE(hello && (*hello)["kind"] == "hello");
    EXPECT_TRUE(wait_until(
        [&] { return twitch.enabled_subscriptions(STREAMER.id) == SUBSCRIPTION_TYPES; }, 60s))
        << twitch.enabled_subscriptions(STREAMER.id);
    return stream;
  }

  int count_requests(const std::string& method, const std::string& path) {
    const auto all = twitch.requests();
    return static_cast<int>(std::ranges::count_if(
        all, [&](const fakes::FakeRequest& r) { return r.method == method && r.path == path; }));
  }

  Json chat_event(const std::string& user, const std::string& text) {
    return Json{{"chatter_user_id", "77"},
                {"chatter_user_login", to_lower_ascii(user)},
                {"chatter_user_name", user},
                {"message_id", "m-" + text},
                {"message", {{"text", text}, {"fragments", {{{"type", "text"}, {"text", text}}}}}}};
  }
};

TEST_F(TwitchBackendTest, PairingFollowsTwitchsRedirectsAndAsksForTheFeaturesScopes) {
  int final_status = 0;
  const auto session = backend->pair(&final_status);
  ASSERT_TRUE(session) << backend->process().stderr_text();
  EXPECT_EQ(final_status, 200);
  EXPECT_EQ(session->login, STREAMER.login);
  EXPECT_EQ(stream::fetch_rewards(*session)["rewards"], Json::array());

  const auto all = twitch.requests();
  const auto authorize = std::ranges::find_if(
      all, [](const fakes::FakeRequest& r) { return r.path == "/oauth2/authorize"; });
  ASSERT_NE(authorize, all.end());
  const std::string scope = net::query_value(authorize->query, "scope").value_or("");
  for (const char* wanted :
       {"user:read:chat", "user:write:chat", "channel:read:redemptions",
        "channel:manage:redemptions", "bits:read", "channel:read:subscriptions",
        "moderator:read:followers", "channel:moderate"}) {
    EXPECT_NE(scope.find(wanted), std::string::npos) << wanted;
  }
  EXPECT_EQ(net::query_value(authorize->query, "redirect_uri"),
            backend->base_url() + "/oauth/callback");
  EXPECT_EQ(net::query_value(authorize->query, "state").value_or("").size(), 32u);
  // Helix gets the client id and the user's bearer token.
  for (const auto& r : all) {
    if (r.path.starts_with("/helix/")) {
      EXPECT_EQ(r.client_id, TwitchFake::CLIENT_ID);
      EXPECT_TRUE(r.authorization.starts_with("Bearer ")) << r.authorization;
    }
  }

  // A restart validates the stored token at Twitch with "OAuth", and the session still works.
  backend->restart();
  ASSERT_TRUE(wait_until([&] { return count_requests("GET", "/oauth2/validate") > 0; }, 30s));
  for (const auto& r : twitch.requests()) {
    if (r.path == "/oauth2/validate") {
      EXPECT_TRUE(r.authorization.starts_with("OAuth "));
    }
  }
  auto moved = *session;  // the restarted service listens on a new port
  moved.base_url = backend->base_url();
  EXPECT_EQ(stream::fetch_rewards(moved)["rewards"], Json::array());
}

TEST_F(TwitchBackendTest, ARefusedOrForgedSignInShowsAClearPageAndLeavesNoSession) {
  const auto start = [&](const std::string& pair) {
    net::HttpRequest request;
    request.url = backend->base_url() + "/oauth/start?pair=" + pair;
    request.follow_redirects = false;
    const auto reply = net::http_send(request);
    EXPECT_EQ(reply.status, 302);
    return reply.headers.get_or("Location", "");
  };
  const auto state_of = [](const std::string& location) {
    return net::query_value(net::split_target(location.substr(location.find('?'))).query, "state")
        .value_or(net::query_value(location.substr(location.find('?') + 1), "state").value_or(""));
  };
  const auto callback = [&](const std::string& query) {
    return net::http_get(backend->base_url() + "/oauth/callback?" + query);
  };
  const auto poll = [&](const std::string& pair) {
    return backend->process().call("GET", "/oauth/poll?pair=" + pair, "").second["status"];
  };

  // Denied at Twitch.
  twitch.deny_next_sign_in();
  auto page = TwitchBackend::follow_in_browser(backend->base_url() + "/oauth/start?pair=denied");
  EXPECT_EQ(page.status, 403);
  EXPECT_NE(page.body.find("not allowed"), std::string::npos) << page.body;
  EXPECT_EQ(poll("denied"), "pending");

  // A state used twice: the second use is refused.
  const std::string location = start("twice");
  const auto first = TwitchBackend::follow_in_browser(location);
  EXPECT_EQ(first.status, 200) << first.body;
  const std::string state = state_of(location);
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(callback("code=abc&state=" + net::url_encode(state)).status, 400);

  // Unknown states, no state, no code, a state from another pairing.
  EXPECT_EQ(callback("code=abc&state=forged").status, 400);
  EXPECT_EQ(callback("code=abc").status, 400);
  const std::string other = state_of(start("other"));
  const std::string mine = state_of(start("mine"));
  page = callback("state=" + net::url_encode(mine));
  EXPECT_EQ(page.status, 400);
  EXPECT_NE(page.body.find("no sign-in code"), std::string::npos);
  EXPECT_EQ(poll("mine"), "pending");
  // A code Twitch does not know (a failed exchange) with the other pairing's state.
  page = callback("code=not-a-code&state=" + net::url_encode(other));
  EXPECT_EQ(page.status, 502);
  EXPECT_EQ(poll("other"), "pending");
  EXPECT_EQ(poll("mine"), "pending");
  EXPECT_EQ(poll("twice"), "ok");

  // A token endpoint that hangs: the page says so once the call gives up.
  twitch.hang_token_endpoint(30s);
  page = TwitchBackend::follow_in_browser(backend->base_url() + "/oauth/start?pair=hung");
  EXPECT_EQ(page.status, 502);
  EXPECT_NE(page.body.find("did not answer"), std::string::npos) << page.body;
  EXPECT_EQ(poll("hung"), "pending");
  twitch.hang_token_endpoint(0ms);

  // No token reaches the log.
  const std::string log = backend->process().stderr_text();
  for (const auto& token : twitch.issued_tokens()) EXPECT_EQ(log.find(token), std::string::npos);
}

struct FrameCase {
  const char* type;
  Json event;
  Json expected;  // members the frame must carry
};

TEST_F(TwitchBackendTest, EachSubscribedEventBecomesItsStreamFrame) {
  const auto s = paired();
  auto stream = open_stream(s);
  const std::vector<FrameCase> cases{
      {"channel.chat.message",
       Json::parse(R"({"chatter_user_name":"Viewer32","chatter_user_login":"viewer32",
         "chatter_user_id":"4145994","message_id":"cc106a89","message":{"text":"Hi chat Kappa",
         "fragments":[{"type":"text","text":"Hi chat ","cheermote":null,"emote":null,"mention":null},
                      {"type":"emote","text":"Kappa","cheermote":null,"emote":{"id":"25"},"mention":null}]}})"),
       Json::parse(R"({"kind":"chat","user":"Viewer32","user_login":"viewer32","user_id":"4145994",
         "message":"Hi chat Kappa","message_id":"cc106a89",
         "fragments":[{"type":"text","text":"Hi chat "},{"type":"emote","text":"Kappa"}]})")},
      {"channel.cheer", Json::object(),
       Json::parse(R"({"kind":"cheer","user":"Cool_User","user_login":"cool_user",
         "user_id":"1234","bits":1000,"message":"pogchamp"})")},
      {"channel.cheer",
       Json::parse(R"({"is_anonymous":true,"user_id":null,"user_login":null,"user_name":null})"),
       Json::parse(R"({"kind":"cheer","user":"Anonymous","bits":1000})")},
      {"channel.subscribe", Json::object(),
       Json::parse(R"({"kind":"sub","user":"Cool_User","months":1,"tier":"1000"})")},
      {"channel.subscription.message", Json::object(),
       Json::parse(R"({"kind":"sub","user":"Cool_User","months":15,"tier":"1000",
         "message":"Love the stream! FevziGG"})")},
      {"channel.subscription.gift", Json::object(),
       Json::parse(R"({"kind":"sub","user":"Cool_User","tier":"1000",
         "message":"gifted 2 tier 1 subs to the community"})")},
      {"channel.follow", Json::object(),
       Json::parse(
           R"({"kind":"follow","user":"Cool_User","user_login":"cool_user","user_id":"1234"})")},
      {"channel.channel_points_custom_reward_redemption.add", Json::object(),
       Json::parse(
           R"({"kind":"redemption","user":"Cooler_User","reward":"title","message":"pogchamp"})")},
      {"channel.chat.message_delete", Json::object(),
       Json::parse(
           R"({"kind":"moderation","action":"delete","message_id":"ab24e0b0-2260-4bac-94e4-05eedd4ecd0e",
         "user_login":"uncool_viewer"})")},
      {"channel.chat.clear_user_messages", Json::object(),
       Json::parse(
           R"({"kind":"moderation","action":"clear_user","user_login":"uncool_viewer","user_id":"7734"})")},
      {"channel.ban", Json::object(),
       Json::parse(
           R"({"kind":"moderation","action":"ban","user_login":"cool_user","user_id":"1234"})")},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(twitch.notify(STREAMER.id, c.type, c.event), 1) << c.type;
    const auto frame = stream->next();
    ASSERT_TRUE(frame) << c.type;
    for (const auto& [name, value] : c.expected.items()) {
      EXPECT_EQ((*frame)[name], value) << c.type << " " << name << " in " << frame->dump();
    }
    if (c.expected["kind"] == "redemption") {
      EXPECT_FALSE(frame->contains("action")) << "not a reward of this service";
    }
  }
  // A gifted sub is read from the gift alone, a cheer's chat line from the cheer alone.
  twitch.notify(STREAMER.id, "channel.subscribe", {{"is_gift", true}});
  Json cheer_chat = chat_event("Bitty", "cheer100 nice");
  cheer_chat["cheer"] = {{"bits", 100}};
  twitch.notify(STREAMER.id, "channel.chat.message", cheer_chat);
  twitch.notify(STREAMER.id, "channel.follow", {{"user_name", "After"}});
  EXPECT_EQ(stream->next().value_or(Json())["user"], "After");
}

TEST_F(TwitchBackendTest, ManagedRewardsLiveOnTwitchAndTheirRedemptionsAreSettledThere) {
  const auto s = paired();
  const auto created = stream::create_reward(s, "Hydrate", 150, "voice:Ann", "Say something");
  const std::string id = created["id"];
  Json at_twitch = twitch.rewards(STREAMER.id);
  ASSERT_EQ(at_twitch.size(), 1u);
  EXPECT_EQ(at_twitch[0]["title"], "LirraTTS: Hydrate");
  EXPECT_EQ(at_twitch[0]["id"], id);
  EXPECT_EQ(at_twitch[0]["is_user_input_required"], true);

  stream::update_reward(s, id, "sound:ding", "Drink", 250, false);
  at_twitch = twitch.rewards(STREAMER.id);
  EXPECT_EQ(at_twitch[0]["title"], "LirraTTS: Drink");
  EXPECT_EQ(at_twitch[0]["cost"], 250);
  EXPECT_EQ(at_twitch[0]["is_enabled"], false);
  auto rows = stream::fetch_rewards(s)["rewards"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["action"], "sound:ding");
  EXPECT_EQ(stream::set_rewards_enabled(s, true)["updated"], 1);
  EXPECT_EQ(twitch.rewards(STREAMER.id)[0]["is_enabled"], true);

  // A redemption of it carries the action and ids; settling it reaches Twitch.
  auto stream = open_stream(s);
  twitch.notify(STREAMER.id, "channel.channel_points_custom_reward_redemption.add",
                {{"id", "red-1"},
                 {"user_input", ""},
                 {"reward", {{"id", id}, {"title", "LirraTTS: Drink"}, {"cost", 250}}}});
  const auto frame = stream->next_of("redemption");
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["reward"], "Drink");
  EXPECT_EQ((*frame)["action"], "sound:ding");
  EXPECT_EQ((*frame)["reward_id"], id);
  EXPECT_EQ((*frame)["redemption_id"], "red-1");
  EXPECT_FALSE(frame->contains("message"));
  stream::ack_redemption(s, id, "red-1", "FULFILLED");
  stream::ack_redemption(s, id, "red-2", "CANCELED");
  EXPECT_EQ(twitch.redemption_updates(),
            Json::parse(R"([{"id":"red-1","reward_id":")" + id +
                        R"(","status":"FULFILLED"},{"id":"red-2","reward_id":")" + id +
                        R"(","status":"CANCELED"}])"));

  stream::send_chat(s, "The !tts command is on cooldown, try again in 5s.");
  EXPECT_EQ(twitch.chat_messages(),
            std::vector<std::string>{"The !tts command is on cooldown, try again in 5s."});

  stream::delete_reward(s, id);
  EXPECT_TRUE(twitch.rewards(STREAMER.id).empty());
  EXPECT_TRUE(stream::fetch_rewards(s)["rewards"].empty());
}

// What Twitch may do to a call, and what the route answers.
struct HelixTrouble {
  const char* name;
  std::function<void(TwitchFake&)> arrange;
  int status;              // of the route; 0: it succeeds
  const char* detail_has;  // words of the detail
};

TEST_F(TwitchBackendTest, TwitchErrorsBecomeRetriesOrWordsAStreamerUnderstands) {
  const auto s = paired();
  const std::vector<HelixTrouble> cases{
      {"429 then fine", [](TwitchFake& t) { t.rate_limit_next(1); }, 0, ""},
      {"one 503 then fine", [](TwitchFake& t) { t.fail_next_helix(1, 503, "", "text/plain"); }, 0,
       ""},
      {"an expired token is refreshed and the call retried",
       [](TwitchFake& t) { t.expire_access_tokens(); }, 0, ""},
      {"HTML error page",
       [](TwitchFake& t) {
         t.fail_next_helix(9, 502, "<html><body>Bad gateway</body></html>", "text/html");
       },
       502, "not answering"},
      {"HTML success page",
       [](TwitchFake& t) { t.fail_next_helix(1, 200, "<html>hi</html>", "text/html"); }, 502,
       "not JSON"},
      {"a failed refresh asks to reconnect",
       [](TwitchFake& t) {
         t.expire_access_tokens();
         t.fail_refreshes(true);
       },
       403, "reconnect Twitch"},
  };
  for (const auto& c : cases) {
    c.arrange(twitch);
    const auto refreshes = count_requests("POST", "/oauth2/token");
    int status = 0;
    std::string detail;
    try {
      stream::fetch_rewards(s);
    } catch (const stream::BackendError& e) {
      status = e.status();
      detail = e.what();
    }
    EXPECT_EQ(status, c.status) << c.name << ": " << detail;
    EXPECT_NE(detail.find(c.detail_has), std::string::npos) << c.name << ": " << detail;
    if (std::string(c.name).starts_with("an expired")) {
      EXPECT_EQ(count_requests("POST", "/oauth2/token"), refreshes + 1) << c.name;
    }
    twitch.fail_next_helix(0, 200, "", "");
  }
  // The stream now reports every scope as missing: the app's repair path.
  AppStream stream(backend->base_url(), s.app_session);
  const auto hello = stream.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["missing_scopes"].size(), 8u) << hello->dump();
}

TEST_F(TwitchBackendTest, ScopesTheStreamerDidNotGrantAreReportedAndNotSubscribed) {
  twitch.sign_in_as(STREAMER, std::vector<std::string>{"user:read:chat", "user:write:chat"});
  const auto s = paired();
  AppStream stream(backend->base_url(), s.app_session);
  const auto hello = stream.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["missing_scopes"],
            Json::parse(R"(["channel:read:redemptions","channel:manage:redemptions","bits:read",
              "channel:read:subscriptions","moderator:read:followers","channel:moderate"])"));
  ASSERT_TRUE(wait_until([&] { return twitch.enabled_subscriptions(STREAMER.id) == 3; }, 60s));
}

// The documented connection rules, each as the stand-in plays it.
struct ConnectionRule {
  const char* name;
  std::function<void(TwitchFake&, AppStream&)> play;
};

TEST_F(TwitchBackendTest, TheDocumentedConnectionRulesLoseNothingAndDoubleNothing) {
  const auto s = paired();
  auto stream = open_stream(s);
  const auto follow = [&](const std::string& user) {
    return twitch.notify(STREAMER.id, "channel.follow", {{"user_name", user}});
  };
  const auto users_read = [&](AppStream& st, std::size_t count) {
    std::vector<std::string> users;
    while (users.size() < count) {
      const auto frame = st.next_of("follow", 30s);
      if (!frame) break;
      users.push_back((*frame)["user"]);
    }
    return users;
  };
  const std::vector<ConnectionRule> rules{
      {"session_reconnect mid-burst",
       [&](TwitchFake& t, AppStream& st) {
         std::vector<std::string> sent;
         for (int i = 0; i < 40; ++i) {
           if (i == 20) {
             ASSERT_EQ(t.send_reconnect(STREAMER.id), 1);
           }
           const std::string user = "burst" + std::to_string(i);
           // During the move a notification may find no connection for a moment: resend it
           // as Twitch would, with the same message id.
           const std::string id = "burst-id-" + std::to_string(i);
           ASSERT_TRUE(wait_until(
               [&] {
                 return t.notify(STREAMER.id, "channel.follow", {{"user_name", user}}, id) > 0;
               },
               30s));
           if (i % 7 == 0) t.notify(STREAMER.id, "channel.follow", {{"user_name", user}}, id);
           sent.push_back(user);
         }
         const auto read = users_read(st, sent.size());
         EXPECT_EQ(read, sent);
         ASSERT_TRUE(wait_until([&] { return t.connection_count() == 1; }, 30s));
         follow("after-move");
         EXPECT_EQ(users_read(st, 1), std::vector<std::string>{"after-move"});
       }},
      {"keepalive silence means a dead connection",
       [&](TwitchFake& t, AppStream& st) {
         const auto before = t.subscriptions().size();
         t.go_silent(STREAMER.id);
         follow("lost-in-silence");
         // Reconnected with fresh subscriptions.
         ASSERT_TRUE(wait_until(
             [&] {
               return t.subscriptions().size() >= before + SUBSCRIPTION_TYPES &&
                      t.enabled_subscriptions(STREAMER.id) == SUBSCRIPTION_TYPES;
             },
             60s));
         follow("after-silence");
         EXPECT_EQ(users_read(st, 1), std::vector<std::string>{"after-silence"});
       }},
      {"a notification sent twice with one message id is read once",
       [&](TwitchFake& t, AppStream& st) {
         for (int i = 0; i < 3; ++i) {
           t.notify(STREAMER.id, "channel.follow", {{"user_name", "twice"}}, "same-id");
         }
         follow("next");
         EXPECT_EQ(users_read(st, 2), (std::vector<std::string>{"twice", "next"}));
       }},
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.name);
    rule.play(twitch, *stream);
  }
}

TEST_F(TwitchBackendTest, ARevocationEndsTheSessionAndAsksTheAppToReconnect) {
  const auto s = paired();
  auto stream = open_stream(s);
  twitch.revoke_user(STREAMER.id);
  const auto hello = stream->next_of("hello", 60s);
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["missing_scopes"].size(), 8u);
  EXPECT_TRUE(wait_until([&] { return twitch.connection_count() == 0; }, 30s));
  try {
    stream::send_chat(s, "hello");
    FAIL() << "chat went out on a revoked sign-in";
  } catch (const stream::BackendError& e) {
    EXPECT_EQ(e.status(), 403);
  }
  // Signing in again repairs it.
  const auto again = paired();
  AppStream repaired(backend->base_url(), again.app_session);
  EXPECT_EQ(repaired.next().value_or(Json())["missing_scopes"], Json::array());
}

TEST_F(TwitchBackendTest, BadNotificationsAreSkippedAndTheSessionGoesOn) {
  const auto s = paired();
  auto stream = open_stream(s);
  const std::vector<std::pair<const char*, std::string>> bad{
      {"not JSON", "{{{"},
      {"a list", "[1,2,3]"},
      {"unknown message type", R"({"metadata":{"message_type":"surprise"},"payload":{}})"},
      {"unknown subscription type",
       R"({"metadata":{"message_id":"u1","message_type":"notification"},"payload":{"subscription":{"type":"channel.raid","version":"1"},"event":{}}})"},
      {"unknown version",
       R"({"metadata":{"message_id":"u2","message_type":"notification"},"payload":{"subscription":{"type":"channel.follow","version":"9"},"event":{}}})"},
      {"fields missing",
       R"({"metadata":{"message_id":"u3","message_type":"notification"},"payload":{"subscription":{"type":"channel.cheer","version":"1"},"event":{"user_name":"x"}}})"},
      {"fields of the wrong type",
       R"({"metadata":{"message_id":"u4","message_type":"notification"},"payload":{"subscription":{"type":"channel.cheer","version":"1"},"event":{"is_anonymous":false,"user_name":1,"user_login":[],"user_id":{},"bits":"many","message":7}}})"},
      {"a 1 MB frame",
       R"({"metadata":{"message_id":"u5","message_type":"notification"},"payload":{"subscription":{"type":"channel.chat.message","version":"1"},"event":{"pad":")" +
           std::string(1u << 20, 'x') + R"("}}})"},
  };
  for (const auto& [name, text] : bad) EXPECT_EQ(twitch.send_raw(STREAMER.id, text), 1) << name;
  twitch.notify(STREAMER.id, "channel.follow", {{"user_name", "still-here"}});
  const auto frame = stream->next_of("follow");
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["user"], "still-here");
  EXPECT_EQ(twitch.enabled_subscriptions(STREAMER.id), SUBSCRIPTION_TYPES) << "no reconnect needed";
}

TEST_F(TwitchBackendTest, TheLastStreamClosingDeletesTheSubscriptionsAndTheSession) {
  const auto s = paired();
  auto first = open_stream(s);
  auto second = std::make_unique<AppStream>(backend->base_url(), s.app_session);
  EXPECT_TRUE(second->next());
  first->close();
  first.reset();
  std::this_thread::sleep_for(500ms);  // a closed first stream must not end the session
  EXPECT_EQ(twitch.enabled_subscriptions(STREAMER.id), SUBSCRIPTION_TYPES);
  second->close();
  EXPECT_TRUE(wait_until([&] { return twitch.subscriptions().empty(); }, 30s))
      << twitch.subscriptions().size();
  EXPECT_TRUE(wait_until([&] { return twitch.connection_count() == 0; }, 30s));
  EXPECT_EQ(count_requests("DELETE", "/helix/eventsub/subscriptions"),
            static_cast<int>(SUBSCRIPTION_TYPES));
}

TEST_F(TwitchBackendTest, TheDatabaseHoldsNoTokenInPlainTextAndIsPrivate) {
  const auto s = paired();
  twitch.expire_access_tokens();
  stream::fetch_rewards(s);  // a refresh stores new tokens too
  backend->restart();        // checkpoints the write-ahead log into the file
  std::string bytes;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    bytes += read_file(backend->db().string() + suffix).value_or("");
  }
  ASSERT_GT(bytes.size(), 0u);
  const auto tokens = twitch.issued_tokens();
  ASSERT_GE(tokens.size(), 4u);
  for (const auto& token : tokens) EXPECT_EQ(bytes.find(token), std::string::npos) << token;
  EXPECT_EQ(bytes.find(TwitchFake::CLIENT_SECRET), std::string::npos);
  EXPECT_EQ(file_mode(backend->db()), 0600);
  EXPECT_EQ(file_mode(backend->db().string() + ".key"), 0600);
  for (const char* suffix : {"-wal", "-shm"}) {
    const int mode = file_mode(backend->db().string() + suffix);
    if (mode >= 0) {
      EXPECT_EQ(mode, 0600) << suffix;
    }
  }
  const std::string log = backend->process().stderr_text();
  for (const auto& token : tokens) EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(TwitchBackendTest, DevelopmentRoutesInjectIntoTheSameStreams) {
  backend = std::make_unique<TwitchBackend>(twitch, /*dev=*/true);
  const auto s = paired();
  auto stream = open_stream(s);
  const auto [status, reply] = backend->process().dev(
      "POST", "/dev/events",
      {{"login", STREAMER.login}, {"event", {{"kind", "follow"}, {"user", "injected"}}}});
  EXPECT_EQ(reply["delivered"], 1);
  EXPECT_EQ(stream->next_of("follow").value_or(Json())["user"], "injected");
  twitch.notify(STREAMER.id, "channel.follow", {{"user_name", "from-twitch"}});
  EXPECT_EQ(stream->next_of("follow").value_or(Json())["user"], "from-twitch");
}

}  // namespace
}  // namespace lirra::testing

namespace lirra::testing {
namespace {

ProcessResult run_backend(const std::vector<std::string>& args) {
  ProcessSpec spec;
  spec.program = backend_program();
  spec.args = args;
  return run_process(spec, std::chrono::seconds(60));
}

TEST(TwitchBackendStart, HelpPrintsTheUsageAndABadConfigRefusesTheStart) {
  const auto help = run_backend({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: lirra-backend"), std::string::npos);
  EXPECT_NE(help.out.find("--config FILE"), std::string::npos);
  EXPECT_EQ(run_backend({"--bogus"}).exit_code, 2);

  TempDir dir;
  const auto config = [&](const std::string& text, int mode) {
    const auto file = dir.path() / "config.json";
    write_file_atomic(file, text);
    ::chmod(file.c_str(), static_cast<mode_t>(mode));
    return file.string();
  };
  const std::string good = R"({"twitch":{"client_id":"id","client_secret":"topsecret"}})";
  const std::vector<std::tuple<std::string, int, std::string>> refused{
      {"not json at all", 0600, "not valid JSON"},
      {good, 0644, "readable by its owner only"},
      {good, 0604, "readable by its owner only"},
      {R"({"twitch":{"client_id":"id"}})", 0600, "client_secret is missing"},
  };
  for (const auto& [text, mode, reason] : refused) {
    const auto run =
        run_backend({"--listen", "127.0.0.1:0", "--db", (dir.path() / "db.sqlite3").string(),
                     "--config", config(text, mode)});
    EXPECT_EQ(run.exit_code, 2) << text;
    EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
    EXPECT_EQ(run.err.find("topsecret"), std::string::npos);
  }
  EXPECT_EQ(run_backend({"--config", (dir.path() / "missing.json").string()}).exit_code, 2);
}

}  // namespace
}  // namespace lirra::testing
