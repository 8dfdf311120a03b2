#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "net/http_server.h"
#include "stream/backend_client.h"

namespace lirra::stream {
namespace {

using namespace std::chrono_literals;
using net::ServerRequest;
using net::ServerResponse;

// A loopback backend that answers each crafted case by path and records what it was sent.
class CraftedBackend {
 public:
  CraftedBackend() : server_([this](const ServerRequest& r) { return answer(r); }) {
    port_ = server_.start("127.0.0.1", 0);
  }

  BackendSession session(std::string token = "tok-1") const {
    return {"http://127.0.0.1:" + std::to_string(port_) + "//", std::move(token), "ann", false};
  }

  ServerRequest last() const {
    const std::lock_guard lock(mutex_);
    return last_;
  }

  Json last_body() const { return Json::parse(last().body); }

 private:
  ServerResponse answer(const ServerRequest& r) {
    {
      const std::lock_guard lock(mutex_);
      last_ = r;
    }
    const std::string path = r.path();
    if (path == "/404") return ServerResponse::json(404, R"({"detail": "reward not found"})");
    if (path == "/403-list") return ServerResponse::json(403, R"({"detail": [{"msg": "bad"}]})");
    if (path == "/409-shape") return ServerResponse::json(409, R"({"error": "busy"})");
    if (path == "/500") return ServerResponse::text(500, "<html><b>oops</b></html>", "text/html");
    if (path == "/502") return ServerResponse::text(502, "");
    if (path == "/bad-utf8") return ServerResponse::text(500, "caf\xe9");
    if (path == "/empty") return ServerResponse::text(200, "");
    if (path == "/text") return ServerResponse::text(200, "hello there");
    if (path == "/slow") {
      std::this_thread::sleep_for(3s);
      return ServerResponse::json(200, "{}");
    }
    if (path == "/app/ext-settings" && r.method == "GET") {
      return ServerResponse::json(200, R"({"ok": true})");
    }
    return ServerResponse::json(200, R"({"ok": true, "settings": {"bits": 5}})");
  }

  mutable std::mutex mutex_;
  ServerRequest last_;
  net::HttpServer server_;
  unsigned short port_ = 0;
};

BackendError error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const BackendError& e) {
    return e;
  }
  ADD_FAILURE() << "no BackendError";
  return {-1, ""};
}

TEST(BackendRequest, ErrorRepliesBecomeOneErrorWithStatusAndMessage) {
  CraftedBackend backend;
  const auto s = backend.session();
  const struct {
    const char* path;
    int status;
    std::string message;
  } cases[] = {
      {"/404", 404, "reward not found"},
      {"/403-list", 403, R"([{"msg":"bad"}])"},
      {"/409-shape", 409, R"({"error": "busy"})"},
      {"/500", 500, "<html><b>oops</b></html>"},
      {"/502", 502, "Bad Gateway"},
      {"/bad-utf8", 500, "caf\uFFFD"},
      {"/text", 0, "backend returned a non-JSON response"},
  };
  for (const auto& c : cases) {
    const auto e = error_of([&] { backend_request(s, "GET", c.path); });
    EXPECT_EQ(e.status(), c.status) << c.path;
    EXPECT_EQ(e.message(), c.message) << c.path;
    EXPECT_EQ(std::string(e.what()), std::to_string(c.status) + ": " + c.message);
  }
  EXPECT_EQ(backend_request(s, "GET", "/empty"), Json::object());
}

TEST(BackendRequest, TransportFailuresHaveStatusZero) {
  unsigned short closed_port = 0;
  {
    net::HttpServer probe([](const ServerRequest&) { return ServerResponse::text(200, ""); });
    closed_port = probe.start("127.0.0.1", 0);
  }
  const BackendSession nowhere{"http://127.0.0.1:" + std::to_string(closed_port), "t", {}, false};
  const auto refused = error_of([&] { fetch_rewards(nowhere); });
  EXPECT_EQ(refused.status(), 0);
  EXPECT_TRUE(refused.message().starts_with("cannot reach backend: ")) << refused.message();

  CraftedBackend backend;
  const auto slow = error_of([&] { backend_request(backend.session(), "GET", "/slow", {}, 1s); });
  EXPECT_EQ(slow.status(), 0);
  EXPECT_TRUE(slow.message().starts_with("backend connection failed: ")) << slow.message();
}

TEST(BackendOperations, SendTheExactMembersWithTheBearerToken) {
  CraftedBackend backend;
  const auto s = backend.session("tok-\"odd\"");

  create_reward(s, "  lirratts:Hydrate", 100, "voice:Ann");
  auto r = backend.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/app/rewards");
  EXPECT_EQ(r.headers.get("Authorization"), "Bearer tok-\"odd\"");
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"title":"LirraTTS: Hydrate","cost":100,"action":"voice:Ann",)"
                    R"("prompt":null,"enabled":true})");

  create_reward(s, "Hi", 5, "sound:ding", "Say it", false);
  EXPECT_EQ(backend.last_body()["prompt"], "Say it");
  EXPECT_EQ(backend.last_body()["enabled"], false);

  update_reward(s, "r-1", "media:x.gif", std::nullopt, 250);
  r = backend.last();
  EXPECT_EQ(r.method, "PATCH");
  EXPECT_EQ(r.target, "/app/rewards/r-1");
  EXPECT_EQ(r.body, R"({"action":"media:x.gif","cost":250})");
  update_reward(s, "r-1", "voice:", "LIRRATTS:  New", std::nullopt, false);
  EXPECT_EQ(backend.last().body, R"({"action":"voice:","title":"LirraTTS: New","enabled":false})");

  const struct {
    std::function<Json()> call;
    const char* method;
    const char* target;
    const char* body;
  } calls[] = {
      {[&] { return fetch_rewards(s); }, "GET", "/app/rewards", ""},
      {[&] { return delete_reward(s, "r-2"); }, "DELETE", "/app/rewards/r-2", ""},
      {[&] { return set_rewards_enabled(s, false); }, "POST", "/app/rewards/enabled",
       R"({"enabled":false})"},
      {[&] { return ack_redemption(s, "r", "d", "CANCELED"); }, "POST", "/app/redemptions/status",
       R"({"reward_id":"r","redemption_id":"d","status":"CANCELED"})"},
      {[&] { return send_chat(s, "hi"); }, "POST", "/app/chat", R"({"message":"hi"})"},
      {[&] {
         return push_ext_alerts(s, Json::array({{{"id", 1}}}));
       },
       "PUT", "/app/ext-alerts", R"({"alerts":[{"id":1}]})"},
      {[&] { return delete_ext_image(s, 7); }, "DELETE", "/app/ext-alerts/7/image", ""},
      {[&] { return export_data(s); }, "GET", "/app/data", ""},
      {[&] { return delete_data(s); }, "DELETE", "/app/data", ""},
      {[&] { return save_ext_settings(s, 100, 200, true); }, "PUT", "/app/ext-settings",
       R"({"bits":100,"max_len":200,"enabled":true})"},
  };
  for (const auto& c : calls) {
    c.call();
    r = backend.last();
    EXPECT_EQ(r.method, c.method) << c.target;
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.headers.contains("Content-Type"), *c.body != '\0') << c.target;
  }

  push_ext_image(s, 3, std::string("\x89PNG\0\x01", 6), "image/png");
  r = backend.last();
  EXPECT_EQ(r.target, "/app/ext-alerts/3/image");
  EXPECT_EQ(r.body, std::string("\x89PNG\0\x01", 6));
  EXPECT_EQ(r.headers.get("Content-Type"), "image/png");

  // Settings come out of their wrapper; a reply without one gives an empty object.
  EXPECT_EQ(save_ext_settings(s, 1, 2, false), Json({{"bits", 5}}));
  EXPECT_EQ(fetch_ext_settings(s), Json::object());
}

TEST(RewardTitles, PrefixIsCanonicalAndIdempotent) {
  for (const char* title :
       {"LirraTTS: Hydrate", "lirratts:Hydrate", "  LIRRATTS:   Hydrate", "Hydrate", " Hydrate "}) {
    EXPECT_EQ(ensure_prefix(title), "LirraTTS: Hydrate") << title;
    EXPECT_EQ(ensure_prefix(ensure_prefix(title)), "LirraTTS: Hydrate") << title;
    EXPECT_EQ(strip_prefix(title), "Hydrate") << title;
  }
  EXPECT_EQ(strip_prefix("LirraTTS: LirraTTS: x"), "LirraTTS: x");
  EXPECT_EQ(strip_prefix("LirraTTS"), "LirraTTS");
  EXPECT_EQ(ensure_prefix(""), "LirraTTS: ");
}

TEST(Actions, ParseAndToggleTarget) {
  const std::pair<const char*, ParsedAction> cases[] = {
      {"voice:", {"voice", ""}},
      {"voice:Ann", {"voice", "Ann"}},
      {"sound:ding", {"sound", "ding"}},
      {"media:intro.gif", {"media", "intro.gif"}},
      {"Voice:x", {}},
      {"tts:x", {}},
      {"", {}},
      {" voice:x", {}},
  };
  for (const auto& [action, parsed] : cases) EXPECT_EQ(parse_action(action), parsed) << action;

  EXPECT_TRUE(rewards_toggle_target(Json::array()));
  EXPECT_FALSE(rewards_toggle_target(Json::parse(R"([{"enabled":true},{"id":"x"}])")));
  EXPECT_TRUE(rewards_toggle_target(Json::parse(R"([{"enabled":true},{"enabled":false}])")));
}

}  // namespace
}  // namespace lirra::stream
