#include "automation/automation_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "automation/protocol.h"
#include "automation/ws_test_client.h"
#include "base/error.h"
#include "net/loopback_port.h"
#include "test_env.h"

namespace lirra::automation {
namespace {

using test::WsTestClient;
using namespace std::chrono_literals;

constexpr auto BAD_TOKEN_DELAY = 300ms;

// A server whose requests answer with their own op, on a port the system picks.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    options.token = token_;
    options.bad_token_delay = BAD_TOKEN_DELAY;
    options.handler = [](const Json& request, Reply reply) {
      reply(Json{{"ok", true}, {"op", request["op"]}});
    };
    server_ = std::make_unique<AutomationServer>(std::move(options));
    port_ = static_cast<unsigned short>(server_->start(net::pick_free_loopback_port(), 1));
  }

  // Connects and says hello; the reply.
  Json join(WsTestClient& client) {
    EXPECT_EQ(client.connect(port_), 101);
    client.send(dump_json(Json{{"op", "hello"}, {"token", token_}, {"id", "h"}}));
    return next(client);
  }

  static Json next(WsTestClient& client) {
    const auto got = client.receive();
    if (!got.message) return nullptr;
    return parse_json(*got.message).value_or(nullptr);
  }

  const std::string token_ = new_token();
  std::unique_ptr<AutomationServer> server_;
  unsigned short port_ = 0;
};

TEST_F(ServerTest, HelloThenRequestsAreAnsweredWithTheirIds) {
  WsTestClient client;
  EXPECT_EQ(join(client), (Json{{"id", "h"}, {"ok", true}}));
  client.send(R"({"op": "queue", "id": {"any": [1, 2]}})");
  EXPECT_EQ(next(client), (Json{{"id", {{"any", {1, 2}}}}, {"ok", true}, {"op", "queue"}}));
}

// Each client breaks a rule before or after its hello; the server closes or answers an error,
// and a well-behaved client joining afterwards is served.
TEST_F(ServerTest, BadClientsGetAnErrorOrAClose) {
  struct Case {
    const char* what;
    bool hello;
    std::vector<std::pair<std::string, bool>> frames;  // text, binary
    std::uint16_t close_code;                          // 0: an error reply instead
    const char* error;
  };
  const std::string big(1u << 20, 'x');
  const std::vector<Case> cases{
      {"wrong token", false, {{R"({"op": "hello", "token": "wrong"})", false}}, 4001, ""},
      {"token of another type", false, {{R"({"op": "hello", "token": 5})", false}}, 4001, ""},
      {"no hello", false, {{R"({"op": "queue", "id": 1})", false}}, 4001, ""},
      {"hello after another op",
       false,
       {{R"({"op": "skip"})", false}, {R"({"op": "hello", "token": ")" + token_ + "\"}", false}},
       4001,
       ""},
      {"not JSON before hello", false, {{"hello?", false}}, 4001, ""},
      {"a 1 MB frame", true, {{big, false}}, 4008, ""},
      {"an id of 1 MB", true, {{R"({"op": "queue", "id": ")" + big + "\"}", false}}, 4008, ""},
      {"a 1 MB frame before hello", false, {{big, false}}, 4008, ""},
      {"unknown op", true, {{R"({"op": "dance", "id": 1})", false}}, 0, "unknown op: dance"},
      {"no op", true, {{R"({"id": 1})", false}}, 0, "'op' is missing"},
      {"speak without text",
       true,
       {{R"({"op": "speak", "id": 1})", false}},
       0,
       "'text' is missing"},
      {"speak with a number",
       true,
       {{R"({"op": "speak", "text": 5})", false}},
       0,
       "'text' is missing"},
      {"speak with a bad priority",
       true,
       {{R"({"op": "speak", "text": "a", "priority": "later"})", false}},
       0,
       "'priority' may only be \"next\""},
      {"remove without item",
       true,
       {{R"({"op": "remove"})", false}},
       0,
       "'item' must be an item id"},
      {"play_sound without name",
       true,
       {{R"({"op": "play_sound"})", false}},
       0,
       "'name' is missing"},
      {"subscribe without events",
       true,
       {{R"({"op": "subscribe"})", false}},
       0,
       "'events' must be a list of event names"},
      {"subscribe to an unknown event",
       true,
       {{R"({"op": "subscribe", "events": ["item_started", "gossip"]})", false}},
       0,
       "unknown event: gossip"},
      {"not JSON", true, {{"{op: speak", false}}, 0, "not JSON"},
      {"a JSON array", true, {{"[1, 2]", false}}, 0, "a request must be a JSON object"},
      {"a binary frame", true, {{R"({"op": "queue"})", true}}, 0, "binary frames are not accepted"},
      {"a second hello",
       true,
       {{R"({"op": "hello", "token": "x"})", false}},
       0,
       "hello was already said"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WsTestClient client;
    if (c.hello) {
      ASSERT_EQ(join(client)["ok"], true);
    } else {
      ASSERT_EQ(client.connect(port_), 101);
    }
    const auto sent = std::chrono::steady_clock::now();
    for (const auto& [text, binary] : c.frames) client.send(text, binary);
    if (c.close_code != 0) {
      EXPECT_EQ(client.wait_closed(), c.close_code);
      if (c.close_code == CLOSE_BAD_TOKEN) {
        EXPECT_GE(std::chrono::steady_clock::now() - sent, BAD_TOKEN_DELAY);
      }
    } else {
      const Json reply = next(client);
      EXPECT_EQ(reply["ok"], false);
      EXPECT_EQ(reply["error"], c.error);
    }
  }
  WsTestClient fine;
  EXPECT_EQ(join(fine)["ok"], true);
}

TEST(OriginTest, OnlyLocalPagesAndToolsMayConnect) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases{
      {std::nullopt, true},
      {"null", true},
      {"http://localhost", true},
      {"http://localhost:8080", true},
      {"https://127.0.0.1:7071", true},
      {"http://[::1]:3000", true},
      {"https://evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost:80@evil.example", false},
      {"file://", false},
      {"", false},
  };
  for (const auto& [origin, allowed] : cases) {
    EXPECT_EQ(origin_allowed(origin), allowed) << origin.value_or("(none)");
  }
}

TEST_F(ServerTest, AForeignOriginIsRefusedAtTheHandshake) {
  WsTestClient evil;
  EXPECT_EQ(evil.connect(port_, "https://evil.example"), 403);
  WsTestClient local;
  EXPECT_EQ(local.connect(port_, "http://localhost:8080"), 101);
}

TEST_F(ServerTest, TheSeventeenthClientIsRefusedUntilOneLeaves) {
  std::vector<std::unique_ptr<WsTestClient>> clients;
  for (std::size_t i = 0; i < MAX_CLIENTS; ++i) {
    clients.push_back(std::make_unique<WsTestClient>());
    ASSERT_EQ(clients.back()->connect(port_), 101) << i;
  }
  WsTestClient extra;
  EXPECT_EQ(extra.connect(port_), 503);
  clients.pop_back();
  ASSERT_TRUE(testing::wait_until([&] { return server_->client_count() < MAX_CLIENTS; }));
  WsTestClient next_one;
  EXPECT_EQ(join(next_one)["ok"], true);
}

TEST_F(ServerTest, AFloodIsRateLimitedAndEveryRequestAnswered) {
  WsTestClient client;
  ASSERT_EQ(join(client)["ok"], true);
  constexpr int REQUESTS = 1000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < REQUESTS; ++i) client.send(dump_json(Json{{"op", "skip"}, {"id", i}}));
  int served = 0;
  int limited = 0;
  for (int i = 0; i < REQUESTS; ++i) {
    const Json reply = next(client);
    ASSERT_EQ(reply["id"], i);
    if (reply["ok"] == true) ++served;
    if (reply.value("error", "") == "rate limited") ++limited;
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(served + limited, REQUESTS);
  EXPECT_GE(served, MAX_REQUESTS_PER_SECOND);
  EXPECT_LE(served, MAX_REQUESTS_PER_SECOND * (seconds.count() + 2));
}

TEST_F(ServerTest, EventsReachOnlyTheirSubscribers) {
  WsTestClient listener;
  WsTestClient other;
  ASSERT_EQ(join(listener)["ok"], true);
  ASSERT_EQ(join(other)["ok"], true);
  listener.send(R"({"op": "subscribe", "id": 1, "events": ["item_started", "muted"]})");
  EXPECT_EQ(next(listener), (Json{{"id", 1}, {"ok", true}, {"events", {"item_started", "muted"}}}));
  server_->publish("item_queued", [] { return Json{{"item", 1}}; });
  server_->publish("item_started", [] { return Json{{"item", 2}}; });
  EXPECT_EQ(next(listener), (Json{{"event", "item_started"}, {"item", 2}}));
  // The other client hears nothing: its next frame is the reply to its own request.
  other.send(R"({"op": "queue", "id": 9})");
  EXPECT_EQ(next(other)["id"], 9);
}

TEST_F(ServerTest, AClientThatNeverReadsIsDroppedWithoutHoldingUpOthers) {
  WsTestClient stalled;
  ASSERT_EQ(stalled.connect(port_, std::nullopt, 4096), 101);
  stalled.send(dump_json(Json{{"op", "hello"}, {"token", token_}}));
  stalled.send(R"({"op": "subscribe", "events": ["stream_event"]})");
  WsTestClient reader;
  ASSERT_EQ(join(reader)["ok"], true);
  reader.send(R"({"op": "subscribe", "events": ["stream_event"]})");
  ASSERT_EQ(next(reader)["ok"], true);
  ASSERT_TRUE(testing::wait_until([&] { return server_->client_count() == 2; }));

  // Far more than the unsent cap and the sockets' buffers together, published as fast as the
  // reader keeps up (at most 200 events, 400 KiB, ahead of it).
  constexpr int EVENTS = 4000;
  const std::string filler(2048, 'f');
  std::atomic<int> seen{0};
  std::atomic<bool> reading{true};
  std::thread publisher([&] {
    for (int i = 0; i < EVENTS && reading; ++i) {
      while (reading && i - seen > 200) std::this_thread::sleep_for(1ms);
      server_->publish("stream_event", [&] { return Json{{"n", i}, {"filler", filler}}; });
    }
  });
  for (int i = 0; i < EVENTS; ++i) {
    const Json event = next(reader);
    if (!event.is_object() || event.value("n", -1) != i) break;
    ++seen;
  }
  reading = false;
  publisher.join();
  EXPECT_EQ(seen, EVENTS);
  EXPECT_TRUE(testing::wait_until([&] { return server_->client_count() == 1; }));
}

TEST_F(ServerTest, ANewTokenShutsOutTheOldOne) {
  const std::string fresh = new_token();
  EXPECT_EQ(fresh.size(), 43u);  // 32 bytes, base64url without padding
  server_->set_token(fresh);
  WsTestClient old_token;
  ASSERT_EQ(old_token.connect(port_), 101);
  old_token.send(dump_json(Json{{"op", "hello"}, {"token", token_}}));
  EXPECT_EQ(old_token.wait_closed(), CLOSE_BAD_TOKEN);
  WsTestClient new_token_client;
  ASSERT_EQ(new_token_client.connect(port_), 101);
  new_token_client.send(dump_json(Json{{"op", "hello"}, {"token", fresh}}));
  EXPECT_EQ(next(new_token_client)["ok"], true);
}

TEST_F(ServerTest, ATakenPortMovesToTheNextFree) {
  AutomationServer second(ServerOptions{});
  const int port = second.start(port_, 3);
  EXPECT_GT(port, port_);
  EXPECT_LE(port, port_ + 2);
  AutomationServer third(ServerOptions{});
  EXPECT_THROW(third.start(port_, 1), lirra::Error);
}

}  // namespace
}  // namespace lirra::automation
