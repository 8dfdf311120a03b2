#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/event_flag.h"
#include "base/files.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "raw_http.h"

namespace lirra::net {
namespace {

using namespace std::chrono_literals;
using lirra::testing::raw_exchange;

std::string thread_name() {
  char name[32] = {0};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

ServerResponse redirect_to(int status, const std::string& location) {
  ServerResponse r = ServerResponse::text(status, "moved");
  r.headers.set("Location", location);
  return r;
}

// A server with a few fixed routes that records every request it sees.
class TestServer {
 public:
  explicit TestServer(HttpServerOptions options = default_options())
      : server_([this](const ServerRequest& r) { return route(r); }, std::move(options)) {
    port_ = server_.start("127.0.0.1", 0);
  }

  static HttpServerOptions default_options() {
    HttpServerOptions o;
    o.thread_name = "lirra-test";
    o.max_body_bytes = 64 * 1024;
    return o;
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  unsigned short port() const { return port_; }
  HttpServer& server() { return server_; }

  std::vector<ServerRequest> seen(const std::string& path) {
    const std::lock_guard lock(mutex_);
    std::vector<ServerRequest> out;
    for (const auto& r : seen_) {
      if (r.path() == path) out.push_back(r);
    }
    return out;
  }

  std::string other_origin;  // where /cross redirects to
  EventFlag release;         // lets /slow answer

 private:
  ServerResponse route(const ServerRequest& r) {
    {
      const std::lock_guard lock(mutex_);
      seen_.push_back(r);
    }
    const std::string path = r.path();
    if (path == "/echo") {
      ServerResponse res = ServerResponse::text(200, r.body);
      res.headers.set("X-Method", r.method);
      res.headers.set("X-Target", r.target);
      res.headers.set("X-Probe", r.headers.get_or("x-probe", "-"));
      return res;
    }
    if (path.starts_with("/status/")) {
      const int status = std::stoi(path.substr(8));
      return ServerResponse::text(status, "status " + std::to_string(status));
    }
    if (path.starts_with("/hops/")) {
      const int left = std::stoi(path.substr(6));
      if (left == 0) {
        ServerResponse res = ServerResponse::text(200, "final");
        res.headers.set("X-Final", "yes");
        return res;
      }
      ServerResponse res = redirect_to(302, "/hops/" + std::to_string(left - 1));
      res.headers.set("X-Hop", std::to_string(left));
      return res;
    }
    if (path == "/loop") return redirect_to(302, "/loop");
    if (path == "/see-other") return redirect_to(303, "/echo");
    if (path == "/temporary") return redirect_to(307, "/echo");
    if (path == "/found") return redirect_to(302, "/echo");
    if (path == "/to-self") return redirect_to(302, url("/echo"));
    if (path == "/cross") return redirect_to(302, other_origin + "/echo");
    if (path == "/to-stall") return redirect_to(302, "/stream/stall");
    if (path == "/bad-scheme") return redirect_to(302, "file:///etc/passwd");
    if (path == "/slow") {
      release.wait_for(5s);
      return ServerResponse::text(200, "late");
    }
    if (path == "/throw") throw std::runtime_error("boom");
    if (path == "/thread") return ServerResponse::text(200, thread_name());
    if (path == "/stream/chunked") {
      ServerResponse res = ServerResponse::text(200, "");
      res.stream = [](BodyWriter& w) {
        for (const char* piece : {"one,", "two,", "three"}) {
          if (!w.write(piece)) return;
        }
      };
      return res;
    }
    if (path == "/stream/sized") {
      ServerResponse res = ServerResponse::text(200, "");
      res.headers.set("Content-Length", "10");
      res.stream = [](BodyWriter& w) { w.write("01234") && w.write("56789"); };
      return res;
    }
    if (path == "/stream/stall") {
      ServerResponse res = ServerResponse::text(200, "");
      res.headers.set("Content-Length", "100000");
      res.stream = [](BodyWriter& w) {
        w.write(std::string(50000, 'x'));
        while (!w.wait_stop(50ms)) {
        }
      };
      return res;
    }
    if (path == "/stream/until-stop") {
      ServerResponse res = ServerResponse::text(200, "");
      res.headers.set("Content-Type", "text/event-stream");
      res.stream = [](BodyWriter& w) {
        w.write(": hello\n\n");
        while (!w.wait_stop(50ms)) {
        }
      };
      return res;
    }
    return ServerResponse::text(404, "not found");
  }

  std::mutex mutex_;
  std::vector<ServerRequest> seen_;
  HttpServer server_;
  unsigned short port_ = 0;
};

HttpErrorKind error_kind(const HttpRequest& req, std::string* message = nullptr) {
  try {
    http_send(req);
  } catch (const HttpError& e) {
    if (message) *message = e.what();
    return e.kind();
  }
  ADD_FAILURE() << "no HttpError for " << req.url;
  return HttpErrorKind::Other;
}

TEST(HttpTest, RoundTripsStatusHeadersAndBody) {
  TestServer s;
  HttpRequest req;
  req.method = "PUT";
  req.url = s.url("/echo?x=1&y=a%20b");
  req.headers.set("X-Probe", "probe value");
  req.body = std::string("bin\0ary", 7);
  const auto res = http_send(req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, req.body);
  EXPECT_EQ(res.headers.get("x-method").value_or(""), "PUT");
  EXPECT_EQ(res.headers.get("X-TARGET").value_or(""), "/echo?x=1&y=a%20b");
  EXPECT_EQ(res.headers.get("x-probe").value_or(""), "probe value");
  EXPECT_EQ(res.url, req.url);

  const auto seen = s.seen("/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query_param("y").value_or(""), "a b");
  EXPECT_EQ(seen[0].remote_address, "127.0.0.1");

  const auto post = http_post(s.url("/echo"), "{\"a\":1}", "application/json");
  EXPECT_EQ(post.body, "{\"a\":1}");
  EXPECT_EQ(s.seen("/echo").back().headers.get("content-type").value_or(""), "application/json");

  const auto missing = http_get(s.url("/nothing"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.ok());

  const auto head = http_head(s.url("/status/200"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.headers.get("Content-Length").value_or(""), "10");
}

TEST(HttpTest, FollowsRedirectsUpToTheCap) {
  TestServer s;
  const auto res = http_get(s.url("/hops/3"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "final");
  EXPECT_EQ(res.redirects, 3);
  EXPECT_EQ(res.url, s.url("/hops/0"));
  EXPECT_TRUE(res.headers.contains("X-Final"));
  EXPECT_FALSE(res.headers.contains("X-Hop")) << "headers must be the final reply's";

  HttpRequest capped;
  capped.url = s.url("/hops/3");
  capped.max_redirects = 2;
  EXPECT_EQ(error_kind(capped), HttpErrorKind::TooManyRedirects);

  HttpRequest loop;
  loop.url = s.url("/loop");
  std::string message;
  EXPECT_EQ(error_kind(loop, &message), HttpErrorKind::TooManyRedirects);
  EXPECT_NE(message.find("Too many redirects (more than 10)"), std::string::npos) << message;
  EXPECT_EQ(s.seen("/loop").size(), 11u);

  HttpRequest file_scheme;
  file_scheme.url = s.url("/bad-scheme");
  EXPECT_EQ(error_kind(file_scheme, &message), HttpErrorKind::Other);
  EXPECT_NE(message.find("Invalid redirect"), std::string::npos) << message;
}

TEST(HttpTest, NoFollowReturnsTheRedirectItself) {
  TestServer s;
  HttpRequest req;
  req.url = s.url("/hops/2");
  req.follow_redirects = false;
  const auto res = http_send(req);
  EXPECT_EQ(res.status, 302);
  EXPECT_TRUE(res.is_redirect());
  EXPECT_EQ(res.headers.get("location").value_or(""), "/hops/1");
  EXPECT_EQ(res.body, "moved");
  EXPECT_EQ(res.redirects, 0);
}

TEST(HttpTest, RedirectMethodRules) {
  TestServer s;
  struct Case {
    const char* path;
    const char* method_after;
    const char* body_after;
  };
  const Case cases[] = {
      {"/see-other", "GET", ""},
      {"/found", "GET", ""},
      {"/temporary", "POST", "payload"},
  };
  for (const auto& c : cases) {
    const auto res = http_post(s.url(c.path), "payload", "text/plain");
    EXPECT_EQ(res.headers.get("X-Method").value_or(""), c.method_after) << c.path;
    EXPECT_EQ(res.body, c.body_after) << c.path;
  }
}

TEST(HttpTest, AuthorizationStaysWithItsOrigin) {
  TestServer a;
  TestServer b;
  a.other_origin = "http://127.0.0.1:" + std::to_string(b.port());
  const HttpHeaders headers{{"Authorization", "Bearer secret"}, {"X-Probe", "kept"}};

  const auto same = http_get(a.url("/to-self"), headers);
  EXPECT_EQ(same.status, 200);
  ASSERT_EQ(a.seen("/echo").size(), 1u);
  EXPECT_EQ(a.seen("/echo")[0].headers.get("Authorization").value_or(""), "Bearer secret");

  const auto cross = http_get(a.url("/cross"), headers);
  EXPECT_EQ(cross.status, 200);
  EXPECT_EQ(cross.url, b.url("/echo"));
  ASSERT_EQ(b.seen("/echo").size(), 1u);
  EXPECT_FALSE(b.seen("/echo")[0].headers.contains("Authorization"));
  EXPECT_EQ(b.seen("/echo")[0].headers.get("X-Probe").value_or(""), "kept");
  EXPECT_EQ(a.seen("/cross")[0].headers.get("Authorization").value_or(""), "Bearer secret");
}

TEST(HttpTest, TransportFailuresHaveKinds) {
  TestServer s;
  HttpRequest slow;
  slow.url = s.url("/slow");
  slow.read_timeout = 1s;
  std::string message;
  EXPECT_EQ(error_kind(slow, &message), HttpErrorKind::Timeout);
  EXPECT_NE(message.find("Timed out waiting for 127.0.0.1:"), std::string::npos) << message;

  // A stall after a burst of data is a time-out too.
  HttpRequest stalled;
  stalled.url = s.url("/stream/stall");
  stalled.read_timeout = 1s;
  stalled.sink = [](std::string_view) {};
  EXPECT_EQ(error_kind(stalled, &message), HttpErrorKind::Timeout);

  HttpRequest cancelled;
  cancelled.url = s.url("/slow");
  cancelled.cancelled = [] { return true; };
  EXPECT_EQ(error_kind(cancelled), HttpErrorKind::Cancelled);
  s.release.set();

  unsigned short closed_port = 0;
  {
    HttpServer gone([](const ServerRequest&) { return ServerResponse{}; });
    closed_port = gone.start("127.0.0.1", 0);
  }
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  EXPECT_EQ(error_kind(refused, &message), HttpErrorKind::Refused);
  EXPECT_NE(message.find("Connection refused"), std::string::npos) << message;

  HttpRequest bad;
  bad.url = "ftp://127.0.0.1/x";
  EXPECT_EQ(error_kind(bad, &message), HttpErrorKind::Other);
  EXPECT_NE(message.find("Invalid URL"), std::string::npos);
}

// After a redirect the next hop runs on the same kept-alive connection, which never gets a
// connect time of its own: a stall there is still a stall, not a connection being made.
TEST(HttpTest, StallAfterARedirectOnAReusedConnectionTimesOut) {
  struct Case {
    const char* name;
    std::chrono::milliseconds read_timeout;
    std::optional<std::chrono::milliseconds> total_timeout;
  };
  const Case cases[] = {
      {"read time-out", 1s, std::nullopt},
      {"total time-out", 60s, 1500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer s;
    HttpRequest req;
    req.url = s.url("/to-stall");
    req.read_timeout = c.read_timeout;
    req.total_timeout = c.total_timeout;
    req.sink = [](std::string_view) {};
    // Bounds the test should the time-out never fire: that ends as Cancelled, not Timeout.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    req.cancelled = [give_up] { return std::chrono::steady_clock::now() > give_up; };
    std::string message;
    EXPECT_EQ(error_kind(req, &message), HttpErrorKind::Timeout) << message;
    EXPECT_NE(message.find("Timed out waiting for 127.0.0.1:"), std::string::npos) << message;
    s.server().stop();

    const auto first = s.seen("/to-stall");
    const auto second = s.seen("/stream/stall");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].remote_port, second[0].remote_port) << "the connection was not reused";
  }
}

TEST(HttpTest, SinkTakesOnlySuccessfulBodies) {
  TestServer s;
  std::string sunk;
  HttpRequest req;
  req.url = s.url("/stream/chunked");
  req.sink = [&sunk](std::string_view piece) { sunk += piece; };
  auto res = http_send(req);
  EXPECT_EQ(sunk, "one,two,three");
  EXPECT_EQ(res.body, "");

  sunk.clear();
  req.url = s.url("/status/404");
  res = http_send(req);
  EXPECT_EQ(sunk, "");
  EXPECT_EQ(res.body, "status 404");

  req.url = s.url("/stream/sized");
  req.sink = [](std::string_view) { throw std::runtime_error("disk full"); };
  EXPECT_THROW(
      {
        try {
          http_send(req);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "disk full");
          throw;
        }
      },
      std::runtime_error);

  HttpRequest capped;
  capped.url = s.url("/stream/sized");
  capped.max_body_bytes = 4;
  EXPECT_EQ(error_kind(capped), HttpErrorKind::TooLarge);
}

TEST(HttpTest, DownloadReplacesTheFileOnlyOnSuccess) {
  TestServer s;
  const TempDir dir;
  const auto target = dir.path() / "out.bin";
  write_file_atomic(target, "old");

  HttpRequest req;
  req.url = s.url("/status/500");
  EXPECT_EQ(http_download(req, target).status, 500);
  EXPECT_EQ(read_file(target).value_or(""), "old");

  req.url = s.url("/stream/sized");
  EXPECT_EQ(http_download(req, target).status, 200);
  EXPECT_EQ(read_file(target).value_or(""), "0123456789");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "no temp file may stay behind";
}

TEST(HttpServerTest, MalformedRequestsGetErrorsAndTheServerGoesOn) {
  TestServer s;
  struct Case {
    std::string request;
    const char* status_line;
  };
  const Case cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400"},
      {"GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n", "HTTP/1.1 400"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", "HTTP/1.1 400"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n",
       "HTTP/1.1 400"},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n", "HTTP/1.1 413"},
  };
  for (const auto& c : cases) {
    const std::string reply = raw_exchange(s.port(), c.request);
    EXPECT_TRUE(reply.starts_with(c.status_line)) << c.request.substr(0, 60) << " -> " << reply;
  }
  EXPECT_EQ(http_post(s.url("/echo"), std::string(200 * 1024, 'x'), "text/plain").status, 413);
  EXPECT_EQ(http_get(s.url("/throw")).status, 500);
  EXPECT_EQ(http_get(s.url("/echo")).status, 200);
}

TEST(HttpServerTest, KeepsConnectionsAliveAndHonoursClose) {
  TestServer s;
  const std::string two =
      "GET /status/200 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /status/201 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string reply = raw_exchange(s.port(), two);
  EXPECT_NE(reply.find("HTTP/1.1 200"), std::string::npos) << reply;
  EXPECT_NE(reply.find("HTTP/1.1 201"), std::string::npos) << reply;

  // A client that connects and says nothing is dropped after the idle time-out.
  HttpServerOptions options = TestServer::default_options();
  options.idle_timeout = 200ms;
  TestServer quick(options);
  EXPECT_EQ(raw_exchange(quick.port(), ""), "");
  EXPECT_EQ(http_get(quick.url("/status/200")).status, 200);
}

TEST(HttpServerTest, StreamsChunkedAndSizedBodies) {
  TestServer s;
  EXPECT_EQ(http_get(s.url("/stream/chunked")).body, "one,two,three");
  EXPECT_EQ(http_get(s.url("/stream/sized")).body, "0123456789");
  const std::string raw = raw_exchange(s.port(), "GET /stream/chunked HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(raw.find("Transfer-Encoding: chunked"), std::string::npos) << raw;
  EXPECT_TRUE(raw.ends_with("0\r\n\r\n")) << raw;
}

TEST(HttpServerTest, StopEndsStreamsAndJoins) {
  TestServer s;
  std::mutex mutex;
  std::string received;
  EventFlag got_first;
  std::thread client([&] {
    HttpRequest req;
    req.url = s.url("/stream/until-stop");
    req.sink = [&](std::string_view piece) {
      const std::lock_guard lock(mutex);
      received += piece;
      got_first.set();
    };
    try {
      http_send(req);
    } catch (const HttpError&) {
    }
  });
  EXPECT_TRUE(got_first.wait_for(5s));
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(received, ": hello\n\n");
  }
  EXPECT_EQ(s.server().connection_count(), 1u);
  s.server().stop();
  EXPECT_FALSE(s.server().running());
  EXPECT_EQ(s.server().connection_count(), 0u);
  client.join();
}

TEST(HttpServerTest, NamesThreadsBindsAndLimitsConnections) {
  HttpServerOptions options = TestServer::default_options();
  options.max_connections = 1;
  TestServer s(options);
  EXPECT_NE(s.port(), 0);
  EXPECT_EQ(s.server().port(), s.port());

  // An idle client holds the only slot; the next one is turned away.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(s.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (int i = 0; i < 200 && s.server().connection_count() == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(http_get(s.url("/thread")).status, 503);
  ::close(fd);
  for (int i = 0; i < 200 && s.server().connection_count() != 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(http_get(s.url("/thread")).body, "lirra-test");

  HttpServer second([](const ServerRequest&) { return ServerResponse{}; });
  try {
    second.start("127.0.0.1", s.port());
    ADD_FAILURE() << "bound a port in use";
  } catch (const BindError& e) {
    EXPECT_TRUE(e.address_in_use());
  }
  EXPECT_THROW(second.start("not an address", 0), BindError);

  s.server().stop();
  EXPECT_EQ(s.server().port(), 0);
  EXPECT_NE(s.server().start("127.0.0.1", 0), 0) << "a stopped server starts again";
}

// A stop that comes before the accept thread has begun must not leave anything behind that
// closes the listener of the next start.
TEST(HttpServerTest, StartsAgainRightAfterAStop) {
  HttpServer server([](const ServerRequest&) { return ServerResponse::text(200, "up"); });
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    server.start("127.0.0.1", 0);
    server.stop();
    const unsigned short port = server.start("127.0.0.1", 0);
    HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    req.connect_timeout = 5s;
    req.read_timeout = 5s;
    try {
      EXPECT_EQ(http_send(req).body, "up");
    } catch (const HttpError& e) {
      ADD_FAILURE() << e.what();
    }
    server.stop();
  }
}

}  // namespace
}  // namespace lirra::net
