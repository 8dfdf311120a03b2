#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "net/http_server.h"
#include "net/url.h"
#include "stream/event_source.h"
#include "stream/session.h"
#include "support/backend_process.h"
#include "support/quiet_relay.h"
#include "test_env.h"

namespace lirra::stream {
namespace {

using namespace std::chrono_literals;
using lirra::testing::BackendProcess;

// Collects what a source hands out, and waits for it with a generous deadline.
class Inbox {
 public:
  void push_event(const ViewerEvent& e) {
    {
      const std::lock_guard lock(mutex_);
      events_.push_back(e);
    }
    cv_.notify_all();
  }
  void push_scopes(const std::vector<std::string>& s) {
    {
      const std::lock_guard lock(mutex_);
      scopes_.push_back(s);
    }
    cv_.notify_all();
  }
  std::vector<ViewerEvent> wait_events(size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 30s, [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<std::vector<std::string>> wait_scopes(size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 30s, [&] { return scopes_.size() >= n; });
    return scopes_;
  }
  std::vector<ViewerEvent> events() {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ViewerEvent> events_;
  std::vector<std::vector<std::string>> scopes_;
};

using testing::wait_until;

// Records each back-off wait and returns at once.
struct RecordedWaits {
  std::mutex mutex;
  std::vector<long long> waits_ms;
  BackendEventSource::Wait wait() {
    return [this](std::chrono::milliseconds total, const std::atomic<bool>&) {
      {
        const std::lock_guard lock(mutex);
        waits_ms.push_back(total.count());
      }
      std::this_thread::sleep_for(5ms);
    };
  }
  std::vector<long long> first(size_t n) {
    wait_until([&] {
      const std::lock_guard lock(mutex);
      return waits_ms.size() >= n;
    });
    const std::lock_guard lock(mutex);
    return {waits_ms.begin(), waits_ms.begin() + static_cast<long>(std::min(n, waits_ms.size()))};
  }
};

std::string token_from(const BackendProcess& backend, const std::string& login) {
  const auto [status, reply] = backend.call("GET", "/dev/app-session?channel_id=" + login, "");
  EXPECT_EQ(status, 200);
  return reply.value("app_session", "");
}

TEST(EventSourceAddress, FollowsTheBaseAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://b.example", "wss://b.example/app/stream"},
      {"http://127.0.0.1:5002/", "ws://127.0.0.1:5002/app/stream"},
      {"https://b.example/api//", "wss://b.example/api/app/stream"},
      {"b.example", "ws://b.example/app/stream"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(BackendEventSource(base, "t").ws_url(), url);
  EXPECT_EQ(BackendEventSource("http://x", "t").status(), "idle");
}

TEST(EventSourceStart, WithoutAnyTokenItAsksForPairing) {
  lirra::testing::ScopedDataHome home;
  lirra::testing::ScopedEnv no_file("LIRRA_TWITCH_SESSION_FILE", std::nullopt);
  BackendEventSource source("http://127.0.0.1:9");
  try {
    source.start();
    FAIL() << "started without a token";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "not paired -- run pair() first");
  }

  // A stored session supplies address, token and login.
  save_session({"https://b.example/", "tok", "ann", false});
  BackendEventSource stored;
  stored.set_wait([](std::chrono::milliseconds, const std::atomic<bool>&) {
    std::this_thread::sleep_for(5ms);
  });
  stored.start();
  EXPECT_EQ(stored.base_url(), "https://b.example");
  EXPECT_EQ(stored.app_session(), "tok");
  EXPECT_EQ(stored.login(), "ann");
  stored.stop();
}

TEST(EventSourceLive, HelloScopesAndInjectedEventsReachTheHandlersInOrder) {
  BackendProcess backend;
  const std::string token = token_from(backend, "ann");
  EXPECT_EQ(backend
                .dev("POST", "/dev/missing-scopes",
                     {{"login", "ann"}, {"scopes", {"moderator:read:followers", "chat"}}})
                .first,
            200);

  Inbox inbox;
  BackendEventSource source(backend.base_url(), token, "given-login");
  source.set_handler([&](const ViewerEvent& e) {
    if (e.user == "boom") throw std::runtime_error("handler failure");
    inbox.push_event(e);
  });
  source.set_repair_handler([&](const std::vector<std::string>& s) {
    inbox.push_scopes(s);
    throw std::runtime_error("repair failure");  // swallowed
  });
  source.start();
  ASSERT_EQ(inbox.wait_scopes(1).at(0),
            (std::vector<std::string>{"moderator:read:followers", "chat"}));
  EXPECT_EQ(source.status(), "connected");
  EXPECT_EQ(source.login(), "ann");

  const Json frames[] = {
      {{"kind", "chat"}, {"user", "v1"}, {"message", "one"}},
      {{"kind", "ping"}},
      {{"kind", "raid"}, {"user", "nobody"}},
      {{"kind", "chat"}, {"user", "boom"}, {"message", "throws"}},
      {{"kind", "cheer"}, {"user", "v2"}, {"bits", 50}, {"message", "two"}},
      {{"kind", "redemption"},
       {"user", "v3"},
       {"reward", "Hydrate"},
       {"reward_id", "r"},
       {"redemption_id", "d"},
       {"action", "voice:"}},
  };
  for (const auto& frame : frames) {
    const auto [status, reply] =
        backend.dev("POST", "/dev/events", {{"login", "ann"}, {"event", frame}});
    EXPECT_EQ(status, 200);
    EXPECT_EQ(reply["delivered"], 1);
  }
  // Another channel's events never arrive here.
  EXPECT_EQ(backend
                .dev("POST", "/dev/events",
                     {{"login", "bob"}, {"event", {{"kind", "chat"}, {"user", "x"}}}})
                .second["delivered"],
            0);

  const auto events = inbox.wait_events(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, "one");
  EXPECT_EQ(events[1].bits, 50);
  EXPECT_EQ(events[2].redemption_id, "d");
  EXPECT_EQ(events[2].action, "voice:");

  source.stop();
  EXPECT_EQ(source.status(), "stopped");
  // Nothing is delivered once stop has returned.
  backend.dev("POST", "/dev/events", {{"login", "ann"}, {"event", frames[0]}});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(inbox.events().size(), 3u);
}

TEST(EventSourceLive, ModerationFramesReachTheirOwnHandlerAndNeverTheEventHandler) {
  BackendProcess backend;
  const std::string token = token_from(backend, "ann");
  Inbox inbox;
  std::mutex mutex;
  std::vector<ModerationAction> actions;
  BackendEventSource source(backend.base_url(), token, "ann");
  source.set_handler([&](const ViewerEvent& e) { inbox.push_event(e); });
  source.set_moderation_handler([&](const ModerationAction& action) {
    const std::lock_guard lock(mutex);
    actions.push_back(action);
    if (action.action == "clear_user") throw std::runtime_error("handler failure");  // swallowed
  });
  source.start();
  // The development backend relays a moderation frame like any other frame.
  const Json frames[] = {
      {{"kind", "moderation"}, {"action", "delete"}, {"message_id", "m-1"}},
      {{"kind", "moderation"}, {"action", "clear_user"}, {"user_login", "troll"}},
      {{"kind", "moderation"}, {"action", "shout"}, {"user_login", "troll"}},
      {{"kind", "moderation"}, {"action", "ban"}, {"user_login", "troll"}},
      {{"kind", "chat"}, {"user", "v1"}, {"message", "after"}},
  };
  ASSERT_TRUE(wait_until([&] { return source.status() == "connected"; }));
  for (const auto& frame : frames) {
    EXPECT_EQ(backend.dev("POST", "/dev/events", {{"login", "ann"}, {"event", frame}})
                  .second["delivered"],
              1);
  }
  const auto events = inbox.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "after");
  const std::lock_guard lock(mutex);
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0], (ModerationAction{"delete", "m-1", std::nullopt}));
  EXPECT_EQ(actions[1].action, "clear_user");
  EXPECT_EQ(actions[2], (ModerationAction{"ban", std::nullopt, "troll"}));
}

// The path to the backend goes silent without closing (a Wi-Fi drop, a NAT time-out): the source
// notices the silence, opens a new connection by the back-off and reads what comes next. While the
// path works, a quiet connection is kept alive by the source's own pings, though the backend's
// ping frames are far apart.
TEST(EventSourceLiveness, ASilentConnectionIsDroppedAndReopenedAQuietLiveOneIsKept) {
  BackendProcess backend;
  const std::string token = token_from(backend, "ann");
  testing::QuietRelay relay(net::parse_url(backend.base_url())->port);
  RecordedWaits waits;
  Inbox inbox;
  BackendEventSource source(relay.base_url(), token);
  source.set_wait(waits.wait());
  source.set_silence_limit(1500ms);
  source.set_handler([&](const ViewerEvent& e) { inbox.push_event(e); });
  source.start();
  const auto send = [&](const std::string& message) {
    return backend
        .dev("POST", "/dev/events",
             {{"login", "ann"}, {"event", {{"kind", "chat"}, {"user", "v"}, {"message", message}}}})
        .second.value("delivered", 0);
  };
  ASSERT_TRUE(wait_until([&] { return send("before") > 0; }));
  ASSERT_EQ(inbox.wait_events(1).size(), 1u);

  // Four silence limits without a frame from the backend: the pings keep the line up.
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(relay.connections(), 1);
  EXPECT_EQ(source.status(), "connected");

  relay.go_quiet();
  EXPECT_EQ(send("lost on the dead path"), 1);  // the backend still believes in the connection
  ASSERT_TRUE(wait_until([&] { return relay.connections() == 2; }, 30s))
      << "the silent connection was never replaced: " << source.status();
  EXPECT_EQ(waits.first(1), (std::vector<long long>{1000}));  // an open connection resets it
  // The backend counts the dead connection too until it finds out: send until one arrives.
  ASSERT_TRUE(wait_until([&] {
    send("after");
    return inbox.events().size() >= 2;
  }));
  EXPECT_EQ(inbox.events()[1].message, "after");
  EXPECT_EQ(source.status(), "connected");
  source.stop();
}

// A server of our own that sends crafted frames on each connection.
class CraftedStream {
 public:
  explicit CraftedStream(std::vector<std::string> frames, bool close_at_once = false)
      : server_([this, frames = std::move(frames), close_at_once](const net::ServerRequest& r) {
          {
            const std::lock_guard lock(mutex_);
            authorization_ = r.headers.get_or("Authorization", "");
          }
          auto handlers = std::make_shared<net::WebSocketHandlers>();
          handlers->on_open = [this, frames,
                               close_at_once](const std::shared_ptr<net::WebSocketPeer>& peer) {
            ++connections;
            for (const auto& f : frames) peer->send(f);
            if (close_at_once) peer->close();
          };
          net::ServerResponse response;
          response.websocket = handlers;
          return response;
        }) {
    port_ = server_.start("127.0.0.1", 0);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string authorization() {
    const std::lock_guard lock(mutex_);
    return authorization_;
  }
  std::atomic<int> connections{0};

 private:
  std::mutex mutex_;
  std::string authorization_;
  net::HttpServer server_;
  unsigned short port_ = 0;
};

TEST(EventSourceFrames, MalformedAndHugeFramesAreSkippedWithoutDroppingTheStream) {
  const std::string huge = R"({"kind":"chat","user":")" + std::string(10u << 20, 'x') + "\"}";
  CraftedStream stream({"not json", "[1,2]", "\"chat\"", "{\"kind\":", std::string(10u << 20, '{'),
                        huge, R"({"kind":"hello"})", R"({"kind":"hello","missing_scopes":[]})",
                        R"({"kind":"chat","user":"after","message":"ok"})"});
  Inbox inbox;
  BackendEventSource source(stream.base(), "tok");
  source.set_handler([&](const ViewerEvent& e) { inbox.push_event(e); });
  source.set_repair_handler([&](const std::vector<std::string>& s) { inbox.push_scopes(s); });
  source.start();
  const auto events = inbox.wait_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].user.size(), 10u << 20);
  EXPECT_EQ(events[1].user, "after");
  EXPECT_EQ(stream.connections, 1);
  EXPECT_TRUE(inbox.wait_scopes(0).empty());
  EXPECT_FALSE(source.login());
  source.stop();
}

TEST(EventSourceBackoff, RefusedDoublesToTheCapAndAcceptThenCloseStaysAtOneSecond) {
  unsigned short closed_port = 0;
  {
    net::HttpServer probe([](const net::ServerRequest&) { return net::ServerResponse{}; });
    closed_port = probe.start("127.0.0.1", 0);
  }
  RecordedWaits refused;
  BackendEventSource nowhere("http://127.0.0.1:" + std::to_string(closed_port), "tok");
  nowhere.set_wait(refused.wait());
  nowhere.start();
  EXPECT_EQ(refused.first(5), (std::vector<long long>{1000, 2000, 4000, 5000, 5000}));
  EXPECT_TRUE(nowhere.status().starts_with("reconnecting: ")) << nowhere.status();
  nowhere.stop();

  CraftedStream closing({}, /*close_at_once=*/true);
  RecordedWaits dropped;
  BackendEventSource flaky(closing.base(), "tok");
  flaky.set_wait(dropped.wait());
  flaky.start();
  EXPECT_EQ(dropped.first(3), (std::vector<long long>{1000, 1000, 1000}));
  EXPECT_EQ(closing.authorization(), "Bearer tok");
  flaky.stop();
}

TEST(EventSourceStop, EndsQuicklyInAWaitAndOnALiveConnection) {
  unsigned short closed_port = 0;
  {
    net::HttpServer probe([](const net::ServerRequest&) { return net::ServerResponse{}; });
    closed_port = probe.start("127.0.0.1", 0);
  }
  BackendEventSource waiting("http://127.0.0.1:" + std::to_string(closed_port), "tok");
  waiting.start();
  ASSERT_TRUE(wait_until([&] { return waiting.status().starts_with("reconnecting"); }));
  auto before = std::chrono::steady_clock::now();
  waiting.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
  EXPECT_EQ(waiting.status(), "stopped");

  CraftedStream quiet({});
  BackendEventSource live(quiet.base(), "tok");
  live.start();
  ASSERT_TRUE(wait_until([&] { return live.status() == "connected"; }));
  before = std::chrono::steady_clock::now();
  live.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
  EXPECT_EQ(live.status(), "stopped");
}

}  // namespace
}  // namespace lirra::stream
