#include <gtest/gtest.h>

#include <thread>

#include "base/files.h"
#include "net/http_client.h"
#include "net/url.h"
#include "net/websocket_client.h"
#include "stream/backend_client.h"
#include "stream/session.h"
#include "support/backend_process.h"
#include "test_env.h"

namespace lirra::stream {
namespace {

using namespace std::chrono_literals;
using lirra::testing::BackendProcess;

BackendSession dev_session(const BackendProcess& backend, const std::string& login) {
  const auto [status, reply] = backend.call("GET", "/dev/app-session?channel_id=" + login, "");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(reply["login"], login);
  return {backend.base_url(), reply.value("app_session", ""), login, true};
}

TEST(BackendService, PairingThroughTheSignInPageStoresAWorkingSession) {
  lirra::testing::ScopedDataHome home;
  lirra::testing::ScopedEnv no_file("LIRRA_TWITCH_SESSION_FILE", std::nullopt);
  lirra::testing::ScopedEnv no_yt_file("LIRRA_YOUTUBE_SESSION_FILE", std::nullopt);
  lirra::testing::ScopedEnv dev("LIRRA_TWITCH_DEV", "1");
  BackendProcess backend(/*dev=*/true);

  for (const auto service : {Service::Twitch, Service::YouTube}) {
    PairOptions options;
    options.base_url = backend.base_url();
    options.poll_every = 100ms;
    options.timeout = 60s;
    options.open_browser = [](const std::string& url) {
      const auto done = lirra::testing::approve_in_browser(url, "Streamer_1");
      EXPECT_EQ(done.status, 200) << done.body;
    };
    const auto session = pair(options, service);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->login, "streamer_1");
    EXPECT_EQ(load_session(service), session);
    // The token works, and a pairing id is used up by its first successful poll.
    EXPECT_EQ(fetch_rewards(*session)["rewards"], Json::array());
  }
  EXPECT_EQ(backend.call("GET", "/oauth/poll?pair=unknown", "").second["status"], "pending");

  // Odd pairing ids and channel names get a clear refusal, not a session.
  EXPECT_EQ(net::http_get(backend.base_url() + "/oauth/start?pair=%3Cscript%3E").status, 400);
  EXPECT_EQ(
      net::http_post(backend.base_url() + "/oauth/approve",
                     "pair=abc&service=twitch&login=a%20b%3Cx", "application/x-www-form-urlencoded")
          .status,
      400);
}

TEST(BackendService, WithoutDevelopmentModeOrAConfiguredApplicationNoOneSignsInByHand) {
  BackendProcess backend(/*dev=*/false);
  for (const char* start : {"/oauth/start?pair=abc", "/oauth/youtube/start?pair=abc"}) {
    const auto page = net::http_get(backend.base_url() + start);
    EXPECT_EQ(page.status, 503) << start;
    EXPECT_NE(page.body.find("not configured"), std::string::npos) << page.body;
  }
  EXPECT_EQ(net::http_post(backend.base_url() + "/oauth/approve", "pair=abc&service=twitch&login=x",
                           "application/x-www-form-urlencoded")
                .status,
            404);
  // Development sessions exist only in development mode.
  EXPECT_EQ(backend.call("GET", "/dev/app-session?channel_id=x", "").first, 404);
  EXPECT_EQ(backend.call("GET", "/dev/chat?login=x", "").first, 404);
}

TEST(BackendService, AnApprovalCountsOnlyWithTheTokenOfItsOwnSignInPage) {
  BackendProcess backend(/*dev=*/true);
  const auto page_token = [&](const std::string& pair) {
    const auto page = net::http_get(backend.base_url() + "/oauth/start?pair=" + pair);
    EXPECT_EQ(page.status, 200);
    return lirra::testing::hidden_field(page.body, "form_token");
  };
  const auto submit = [&](const std::string& pair, const std::optional<std::string>& token) {
    std::string form = "pair=" + pair + "&service=twitch&login=streamer";
    if (token) form += "&form_token=" + *token;
    return net::http_post(backend.base_url() + "/oauth/approve", form,
                          "application/x-www-form-urlencoded")
        .status;
  };
  const auto poll = [&](const std::string& pair) {
    return backend.call("GET", "/oauth/poll?pair=" + pair, "").second["status"];
  };

  const std::string earlier = page_token("pairA");
  const std::string other_pairing = page_token("pairB");
  const std::string latest = page_token("pairA");  // the page was loaded again
  EXPECT_EQ(latest.size(), 32u);
  EXPECT_NE(latest, earlier);
  for (const std::optional<std::string>& forged :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("0123456789abcdef0123456789abcdef"),
        std::optional(other_pairing), std::optional(earlier)}) {
    EXPECT_EQ(submit("pairA", forged), 403) << forged.value_or("(none)");
  }
  EXPECT_EQ(poll("pairA"), "pending");

  EXPECT_EQ(submit("pairA", latest), 200);
  EXPECT_EQ(submit("pairA", latest), 403) << "a token counts once";
  EXPECT_EQ(poll("pairA"), "ok");
  EXPECT_EQ(submit("pairB", other_pairing), 200);
}

TEST(BackendService, AppRoutesNeedTheBearerTokenAndAnswerErrorsAsDetail) {
  BackendProcess backend;
  const auto s = dev_session(backend, "ann");
  for (const std::string& token : {std::string(), std::string("nope"), s.app_session + "x",
                                   std::string("a.b"), backend.admin_token()}) {
    const auto [status, reply] = backend.call("GET", "/app/rewards", token);
    EXPECT_EQ(status, 401) << token;
    EXPECT_TRUE(reply.contains("detail"));
  }
  EXPECT_EQ(backend.call("GET", "/dev/chat?login=ann", s.app_session).first, 401);
  EXPECT_EQ(backend.call("GET", "/app/nothing", s.app_session).second,
            Json({{"detail", "not found"}}));

  try {
    update_reward(s, "missing", "voice:");
    FAIL();
  } catch (const BackendError& e) {
    EXPECT_STREQ(e.what(), "404: reward not found");
  }
  const auto refused = [&](const std::function<void()>& call) {
    try {
      call();
    } catch (const BackendError& e) {
      return e.status();
    }
    return 0;
  };
  EXPECT_EQ(refused([&] { create_reward(s, std::string(10'000, 'x'), 100, "voice:"); }), 422);
  EXPECT_EQ(refused([&] { create_reward(s, "ok", 0, "voice:"); }), 422);
  EXPECT_EQ(refused([&] { create_reward(s, "ok", 10, "tts:x"); }), 422);
  EXPECT_EQ(refused([&] { ack_redemption(s, "r", "d", "MAYBE"); }), 422);
  EXPECT_EQ(refused([&] { send_chat(s, ""); }), 422);
  EXPECT_EQ(backend.call("POST", "/app/chat", s.app_session, Json::array({1})).first, 400);
  EXPECT_EQ(refused([&] { push_ext_image(s, 1, "plain text", "image/png"); }), 415);
  EXPECT_EQ(refused([&] {
              push_ext_image(s, 1, "\x89PNG\r\n\x1a\n" + std::string(3u << 20, 'x'), "image/png");
            }),
            413);
  EXPECT_EQ(
      refused([&] {
        backend_request(s, "POST", "/app/chat", Json{{"message", std::string(5u << 20, 'x')}});
      }),
      413);
}

TEST(BackendService, RewardsAlertsChatAndResultsRoundTripAndEraseWithTheChannel) {
  BackendProcess backend;
  const auto s = dev_session(backend, "ann");
  const auto other = dev_session(backend, "bob");

  const auto created = create_reward(s, "Hydrate", 100, "voice:Ann", "Say something");
  EXPECT_EQ(created["title"], "LirraTTS: Hydrate");
  const std::string id = created["id"];
  update_reward(s, id, "sound:ding", "LirraTTS: Drink", 250, false);
  create_reward(s, "Second", 5, "media:x.gif");
  auto rows = fetch_rewards(s)["rewards"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["title"], "LirraTTS: Drink");
  EXPECT_EQ(rows[0]["cost"], 250);
  EXPECT_EQ(rows[0]["action"], "sound:ding");
  EXPECT_EQ(rows[0]["enabled"], false);
  EXPECT_TRUE(rewards_toggle_target(rows));
  set_rewards_enabled(s, true);
  EXPECT_FALSE(rewards_toggle_target(fetch_rewards(s)["rewards"]));
  EXPECT_TRUE(fetch_rewards(other)["rewards"].empty());
  delete_reward(s, id);
  EXPECT_EQ(fetch_rewards(s)["rewards"].size(), 1u);

  send_chat(s, "hello chat");
  ack_redemption(s, "r1", "d1", "FULFILLED");
  ack_redemption(s, "r1", "d2", "CANCELED");
  push_ext_alerts(s, Json::parse(R"([{"id":1,"title":"Boo","alertType":"sound","bitsCost":50,
                                      "enabled":true,"action":"sound:boo"}])"));
  EXPECT_EQ(push_ext_image(s, 1, "GIF89a....", "image/gif")["version"], 1);
  EXPECT_EQ(push_ext_image(s, 1, std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp")["version"],
            2);
  EXPECT_EQ(save_ext_settings(s, 200, 150, false),
            Json::parse(R"({"bits":200,"max_len":150,"enabled":false})"));
  EXPECT_EQ(fetch_ext_settings(other)["bits"], 100);

  EXPECT_EQ(backend.dev("GET", "/dev/chat?login=ann").second["messages"],
            Json::array({"hello chat"}));
  EXPECT_EQ(backend.dev("GET", "/dev/redemptions?login=ann").second["results"],
            Json::parse(R"([{"reward_id":"r1","redemption_id":"d1","status":"FULFILLED"},
                            {"reward_id":"r1","redemption_id":"d2","status":"CANCELED"}])"));
  const auto alerts = backend.dev("GET", "/dev/ext-alerts?login=ann").second;
  EXPECT_EQ(alerts["alerts"][0], Json::parse(R"({"id":1,"title":"Boo","alertType":"sound",
                                                  "bitsCost":50,"enabled":true})"));
  EXPECT_EQ(alerts["images"], Json::parse(R"({"1":2})"));
  delete_ext_image(s, 1);
  delete_ext_image(s, 1);  // deleting a missing image succeeds

  const auto exported = export_data(s);
  EXPECT_EQ(exported["login"], "ann");
  EXPECT_EQ(exported["chat"], Json::array({"hello chat"}));
  EXPECT_EQ(exported.dump().find(s.app_session.substr(s.app_session.find('.') + 1)),
            std::string::npos);

  delete_data(s);
  try {
    fetch_rewards(s);
    FAIL() << "a session outlived its channel's erasure";
  } catch (const BackendError& e) {
    EXPECT_EQ(e.status(), 401);
  }
  EXPECT_TRUE(backend.dev("GET", "/dev/chat?login=ann").second["messages"].empty());
  EXPECT_NO_THROW(fetch_rewards(other));
  // No token ever reaches the log.
  EXPECT_EQ(backend.stderr_text().find(s.app_session), std::string::npos);
}

TEST(BackendService, StreamsAreBoundedPerTokenAndClientFramesAreIgnored) {
  BackendProcess backend(true, {}, {});
  const auto s = dev_session(backend, "ann");
  const std::string url = "ws" + backend.base_url().substr(4) + "/app/stream";
  net::WebSocketOptions options;
  options.headers.set("Authorization", "Bearer " + s.app_session);

  std::vector<std::unique_ptr<net::WebSocketClient>> open;
  for (int i = 0; i < 32; ++i) {
    auto ws = std::make_unique<net::WebSocketClient>();
    ws->connect(url, options);
    const auto hello = parse_json(ws->receive(30s).value_or(""));
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["kind"], "hello");
    open.push_back(std::move(ws));
  }
  net::WebSocketClient one_too_many;
  EXPECT_THROW(one_too_many.connect(url, options), net::WebSocketError);

  open[0]->send("{\"kind\":\"chat\"}");
  open[0]->send(std::string(100, 'x'));
  const auto [status, reply] =
      backend.dev("POST", "/dev/events", {{"login", "ann"}, {"event", {{"kind", "follow"}}}});
  EXPECT_EQ(reply["delivered"], 32);
  EXPECT_NE(open[0]->receive(30s).value_or("").find("follow"), std::string::npos);

  // A client frame over the limit ends that connection only.
  EXPECT_THROW(
      {
        open[1]->send(std::string(1u << 20, 'x'));
        for (int i = 0; i < 10; ++i) open[1]->receive(5s);
      },
      net::WebSocketError);

  net::WebSocketClient no_token;
  EXPECT_THROW(no_token.connect(url), net::WebSocketError);
  EXPECT_EQ(net::http_get(backend.base_url() + "/app/stream",
                          {{"Authorization", "Bearer " + s.app_session}})
                .status,
            426);
}

TEST(BackendService, ACorruptStoreGivesAClearErrorWhileEventsStillFlow) {
  TempDir dir;
  const auto db = dir.path() / "broken.sqlite3";
  write_file_atomic(db, std::string(8192, 'J'));
  BackendProcess backend(true, db);
  const auto [status, reply] = backend.call("GET", "/dev/app-session?channel_id=ann", "");
  EXPECT_EQ(status, 503);
  EXPECT_NE(reply.value("detail", "").find("store unavailable"), std::string::npos);
  EXPECT_EQ(backend.dev("POST", "/dev/events", {{"login", "ann"}, {"event", {{"kind", "follow"}}}})
                .second["delivered"],
            0);
  EXPECT_EQ(backend.call("GET", "/app/rewards", "a.b").first, 503);
  EXPECT_EQ(backend.terminate(), 0);
}

TEST(BackendService, StopsCleanlyOnSigtermWithStreamsOpen) {
  BackendProcess backend;
  const auto s = dev_session(backend, "ann");
  net::WebSocketClient ws;
  net::WebSocketOptions options;
  options.headers.set("Authorization", "Bearer " + s.app_session);
  ws.connect("ws" + backend.base_url().substr(4) + "/app/stream", options);
  EXPECT_EQ(backend.terminate(), 0);
}

}  // namespace
}  // namespace lirra::stream
