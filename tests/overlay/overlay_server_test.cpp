#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "overlay/overlay_server.h"
#include "port_holder.h"
#include "raw_client.h"

namespace lirra::overlay {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EventStream;
using testing::PortHolder;
using testing::RawReply;
using testing::request;

// A port with ten free-looking ports after it; a clash only moves the server up.
int free_base() {
  const PortHolder probe(PORT_ATTEMPTS);
  return probe.first();
}

MediaShow media_show(const fs::path& path, const std::string& kind) {
  MediaShow show;
  show.file_path = path;
  show.kind = kind;
  return show;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds deadline = 10s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The JSON of a "data: ..." message.
Json frame_of(const std::optional<std::string>& message) {
  if (!message || !message->starts_with("data: ")) return nullptr;
  return parse_json(message->substr(6)).value_or(nullptr);
}

class OverlayServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<OverlayServer>(free_base());
    server->start();
    port = server->port();
  }

  // An open page, registered with the server before it returns.
  std::unique_ptr<EventStream> open_page() {
    const size_t before = server->client_count();
    auto page = std::make_unique<EventStream>(port);
    const auto head = page->head();
    EXPECT_TRUE(head && head->status == 200);
    EXPECT_TRUE(eventually([&] { return server->client_count() > before; }));
    return page;
  }

  fs::path media_file(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
    const fs::path path = dir.path() / name;
    write_file_atomic(path, bytes);
    return path;
  }

  TempDir dir;
  std::unique_ptr<OverlayServer> server;
  int port = 0;
};

TEST(OverlayServerPorts, FallsBackPastTakenPortsAndFailsWhenAllElevenAreTaken) {
  {
    const PortHolder taken(1);
    ASSERT_TRUE(taken.ok());
    OverlayServer server(taken.first());
    EXPECT_FALSE(server.running());
    server.start();
    EXPECT_TRUE(server.running());
    EXPECT_GT(server.port(), taken.first());
    EXPECT_LE(server.port(), taken.first() + 10);
    EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/");
    // Bound to 127.0.0.1 alone: another loopback address finds nothing.
    EXPECT_TRUE(testing::Socket(server.port()).ok());
    EXPECT_FALSE(testing::Socket(server.port(), 0, 0x7f000002).ok());
  }
  const PortHolder all(PORT_ATTEMPTS);
  ASSERT_TRUE(all.ok());
  OverlayServer server(all.first());
  try {
    server.start();
    FAIL() << "started on " << server.port();
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(server.running());
  EXPECT_EQ(server.port(), all.first());
}

TEST_F(OverlayServerTest, ServesThePageOnItsThreePathsAndNothingElse) {
  for (const char* path : {"/", "/overlay?x=1", "/index.html"}) {
    const RawReply reply = request(port, "GET", path);
    EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK") << path;
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
    EXPECT_EQ(reply.body, render_page(server->style()));
  }
  const RawReply head = request(port, "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(render_page().size()));
  EXPECT_TRUE(head.body.empty());

  for (const char* path : {"/nope", "/overlay/x", "/audio/", "/media/1.gif", "/events/x"}) {
    const RawReply reply = request(port, "GET", path);
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_TRUE(reply.body.empty()) << path;
  }
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
    EXPECT_EQ(request(port, method, "/").status, 501) << method;
  }
}

TEST_F(OverlayServerTest, ThePageCarriesTheCurrentStyle) {
  server->set_style(Json{{"position", "top"}, {"rows", "3"}});
  const RawReply reply = request(port, "GET", "/");
  EXPECT_NE(reply.body.find("--lirra-align: flex-start;"), std::string::npos);
  EXPECT_NE(reply.body.find("--lirra-vh: 3.75em;"), std::string::npos);
  EXPECT_EQ(server->style()["position"], "top");
}

TEST_F(OverlayServerTest, ClipsAreServedUntilFourNewerOnesArrive) {
  server->speak("one", 1.0, std::string("RIFF-1"));
  auto reply = request(port, "GET", "/audio/1.wav");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "RIFF-1");
  EXPECT_EQ(reply.header("content-type"), "audio/wav");
  EXPECT_EQ(reply.header("cache-control"), "no-store");
  EXPECT_EQ(reply.header("access-control-allow-origin"), "*");
  EXPECT_EQ(reply.header("content-length"), "6");

  for (int i = 2; i <= 5; ++i) server->speak("", 1.0, "RIFF-" + std::to_string(i));
  EXPECT_EQ(request(port, "GET", "/audio/1.wav").status, 404);
  EXPECT_EQ(request(port, "GET", "/audio/2.wav").body, "RIFF-2");
  for (const char* path : {"/audio/abc.wav", "/audio/99.wav", "/audio/-1.wav", "/audio/.wav"}) {
    EXPECT_EQ(request(port, "GET", path).status, 404) << path;
  }

  // Numbers never come back, not even after a restart.
  server->stop();
  server->start();
  port = server->port();
  server->speak("six", 1.0, std::string("RIFF-6"));
  EXPECT_EQ(request(port, "GET", "/audio/6.wav").body, "RIFF-6");
  EXPECT_EQ(request(port, "GET", "/audio/5.wav").body, "RIFF-5");
}

TEST_F(OverlayServerTest, MediaRangesAsBrowsersSendThem) {
  const fs::path file = media_file("alert.webm", 1000);
  auto page = open_page();
  server->show_media(media_show(file, "video"));
  const Json frame = frame_of(page->next());
  ASSERT_EQ(frame["url"], "/media/1.webm");

  struct RangeCase {
    std::string range;
    int status;
    std::string content_range;
    size_t first;
    size_t length;
  };
  const RangeCase cases[] = {
      {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
      {"bytes=-100", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=990-2000", 206, "bytes 990-999/1000", 990, 10},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=0-0", 206, "bytes 0-0/1000", 0, 1},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=50-10", 416, "bytes */1000", 0, 0},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=abc", 200, "", 0, 1000},
      {"bytes=abc-def", 200, "", 0, 1000},
      {"bytes=0-99,200-299", 200, "", 0, 1000},
      {"bytes=5", 200, "", 0, 1000},
      {"items=0-5", 200, "", 0, 1000},
      {"bytes=99999999999999999999999-", 200, "", 0, 1000},
      {"", 200, "", 0, 1000},
  };
  const std::string all = *read_file(file);
  for (const RangeCase& c : cases) {
    const std::string header = c.range.empty() ? "" : "Range: " + c.range + "\r\n";
    const RawReply reply = request(port, "GET", "/media/1.webm", header);
    EXPECT_EQ(reply.status, c.status) << c.range;
    EXPECT_EQ(reply.header("content-range"), c.content_range) << c.range;
    EXPECT_EQ(reply.body, c.status == 416 ? "" : all.substr(c.first, c.length)) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(reply.header("content-type"), "video/webm");
      EXPECT_EQ(reply.header("accept-ranges"), "bytes");
      EXPECT_EQ(reply.header("content-length"), std::to_string(c.length));
      EXPECT_EQ(reply.header("cache-control"), "no-store");
    }
  }
  const RawReply head = request(port, "HEAD", "/media/1.webm", "Range: bytes=0-9\r\n");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("content-length"), "10");
  EXPECT_TRUE(head.body.empty());

  // A file that vanished, and a number never handed out.
  fs::remove(file);
  EXPECT_EQ(request(port, "GET", "/media/1.webm").status, 404);
  EXPECT_EQ(request(port, "GET", "/media/2.webm").status, 404);
}

TEST_F(OverlayServerTest, LargeMediaStreamsWholeAndTypesFollowTheExtension) {
  auto page = open_page();
  const fs::path big = media_file("big.MP4", 3 * 65536 + 17);
  server->show_media(media_show(big, "video"));
  EXPECT_EQ(frame_of(page->next())["url"], "/media/1.mp4");
  const RawReply reply = request(port, "GET", "/media/1.mp4");
  EXPECT_EQ(reply.header("content-type"), "video/mp4");
  EXPECT_EQ(reply.body, *read_file(big));

  const std::pair<const char*, const char*> types[] = {
      {"a.gif", "image/gif"},
      {"a.apng", "image/apng"},
      {"a.png", "image/png"},
      {"a.webp", "image/webp"},
      {"a.mov", "application/octet-stream"},
  };
  for (const auto& [name, type] : types) {
    server->show_media(media_show(media_file(name, 10), "image"));
    const std::string url = frame_of(page->next())["url"];
    EXPECT_EQ(request(port, "GET", url).header("content-type"), type) << name;
  }
  // Eight newest only.
  for (int i = 0; i < 8; ++i) server->show_media(media_show(big, "video"));
  EXPECT_EQ(request(port, "HEAD", "/media/1.mp4").status, 404);
  EXPECT_EQ(request(port, "HEAD", "/media/14.mp4").status, 200);
  // A missing file sends nothing.
  server->show_media(media_show(dir.path() / "gone.gif", "image"));
  server->show_media(media_show("", "image"));
  server->clear();
  for (int i = 0; i < 8; ++i) page->next();
  EXPECT_EQ(frame_of(page->next())["type"], "stop");
}

TEST_F(OverlayServerTest, FramesCarryTheLineItsTimingAndStyleRules) {
  auto page = open_page();
  server->speak("  Hello big world \n", 2.0004, std::nullopt, std::string("viewer"),
                std::string("cheer"));
  EXPECT_EQ(page->next(),
            R"(data: {"type": "speak", "text": "Hello big world", "duration": 2.0, "words": )"
            R"([{"w": "Hello", "start": 0.0, "end": 0.769}, {"w": "big", "start": 0.769, )"
            R"("end": 1.231}, {"w": "world", "start": 1.231, "end": 2.0}]})");

  server->set_style(Json{{"kind_colors", "on"}, {"show_label", "on"}});
  const Json style = frame_of(page->next());
  EXPECT_EQ(style["type"], "style");
  EXPECT_EQ(style.size(), 23u);
  EXPECT_EQ(style["hold"], 2.5);

  server->speak("caf\u00e9 <script>alert(1)</script>", -3, std::nullopt, std::string("Ann"),
                std::string("cheer"));
  const auto raw = page->next();
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->find("caf\\u00e9") != std::string::npos) << *raw;
  Json speak = frame_of(raw);
  EXPECT_EQ(speak["text"], "caf\u00e9 <script>alert(1)</script>");
  EXPECT_EQ(speak["duration"], 0.0);
  EXPECT_TRUE(speak["words"].empty());
  EXPECT_EQ(speak["hl"], "#f1fa8c");
  EXPECT_EQ(speak["label"], "Ann");

  server->speak("hi", 1, std::nullopt, std::string(""), std::string("superchat"));
  speak = frame_of(page->next());
  EXPECT_FALSE(speak.contains("hl"));
  EXPECT_FALSE(speak.contains("label"));
  EXPECT_FALSE(speak.contains("audio"));

  // Empty text: nothing without audio, a caption-less frame with it.
  server->speak("   ", 1.0);
  server->speak("", 1.5, std::string(""));
  speak = frame_of(page->next());
  EXPECT_EQ(speak["text"], "");
  EXPECT_TRUE(speak["words"].empty());
  EXPECT_EQ(speak["audio"], "/audio/1.wav");
  EXPECT_EQ(request(port, "GET", "/audio/1.wav").status, 200);

  server->show_media({.file_path = media_file("a.gif", 5),
                      .kind = "gif",
                      .position = "top-left",
                      .size = 0,
                      .duration = 0,
                      .audio = std::string("RIFF"),
                      .muted = true});
  EXPECT_EQ(page->next(), R"(data: {"type": "media", "url": "/media/1.gif", "kind": "image", )"
                          R"("pos": "top-left", "size": 0, "duration": 0.0, "mute": true, )"
                          R"("audio": "/audio/2.wav"})");
  server->clear();
  EXPECT_EQ(page->next(), R"(data: {"type": "stop"})");
}

TEST_F(OverlayServerTest, EventStreamHeadersAndHeadAddNoClient) {
  const RawReply head = request(port, "HEAD", "/events");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/event-stream");
  EXPECT_EQ(head.header("cache-control"), "no-cache");
  EXPECT_EQ(server->client_count(), 0u);

  EventStream page(port);
  const auto reply = page.head();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(reply->header("content-type"), "text/event-stream");
  EXPECT_EQ(reply->header("cache-control"), "no-cache");
  EXPECT_EQ(reply->header("connection"), "keep-alive");
  EXPECT_EQ(reply->header("access-control-allow-origin"), "*");
  EXPECT_EQ(reply->header("transfer-encoding"), "");
  EXPECT_TRUE(eventually([&] { return server->client_count() == 1; }));
}

TEST_F(OverlayServerTest, AnIdleStreamGetsKeepalives) {
  auto page = open_page();
  EXPECT_EQ(page->next(25s), ": keepalive");
  server->clear();
  EXPECT_EQ(page->next(), R"(data: {"type": "stop"})");
}

TEST_F(OverlayServerTest, AStalledPageLosesOnlyItsOwnFrames) {
  // A page that never reads, with a tiny receive buffer so the socket fills quickly.
  testing::Socket stalled(port, 2048);
  ASSERT_TRUE(stalled.send_all("GET /events HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto live = open_page();
  ASSERT_TRUE(eventually([&] { return server->client_count() == 2; }));

  constexpr int FRAMES = 400;
  const std::string long_line(40000, 'x');
  int received = 0;
  std::thread reader([&] {
    while (received < FRAMES) {
      const Json frame = frame_of(live->next(30s));
      if (!frame.is_object()) break;
      EXPECT_EQ(frame["words"][0]["w"], long_line);
      ++received;
    }
  });
  for (int i = 0; i < FRAMES; ++i) {
    server->speak(long_line + " " + std::to_string(i), 1.0);
    // Let the live page keep up: it must not lose frames to the queue limit of its own.
    eventually([&] { return received >= i - 32; });
  }
  reader.join();
  EXPECT_EQ(received, FRAMES);

  // The stalled page got at most what its socket and its queue of 64 could hold.
  std::string got;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    const size_t before = got.size();
    if (!stalled.read_some(got, 1s) || got.size() == before) break;
  }
  size_t frames = 0;
  for (size_t at = got.find("data: "); at != std::string::npos; at = got.find("data: ", at + 1)) {
    ++frames;
  }
  EXPECT_GT(frames, 0u);
  EXPECT_LT(frames, static_cast<size_t>(FRAMES));
}

TEST_F(OverlayServerTest, StopEndsEveryStreamAndSilencesTheServerUntilStartedAgain) {
  auto first = open_page();
  auto second = open_page();
  server->stop();
  EXPECT_FALSE(server->running());
  EXPECT_TRUE(first->wait_closed());
  EXPECT_TRUE(second->wait_closed());
  EXPECT_EQ(server->client_count(), 0u);
  EXPECT_FALSE(testing::Socket(port).ok());
  server->speak("nobody hears this", 1.0, std::string("RIFF"));
  server->clear();
  server->stop();

  // Restyled while stopped: the next page served has the look.
  server->set_style(Json{{"text_align", "left"}});
  for (int round = 0; round < 3; ++round) {
    server->start();
    EXPECT_EQ(server->port(), port) << "the port last bound is tried first";
    auto page = open_page();
    EXPECT_NE(request(port, "GET", "/").body.find("--lirra-textalign: left;"), std::string::npos);
    server->speak("again", 1.0, std::string("RIFF"));
    const Json frame = frame_of(page->next());
    EXPECT_EQ(frame["audio"], "/audio/" + std::to_string(round + 1) + ".wav");
    server->stop();
    EXPECT_TRUE(page->wait_closed());
  }
}

TEST_F(OverlayServerTest, MalformedRequestsAndFloodsLeaveItServing) {
  struct Bad {
    std::string raw;
    int status;
  };
  const Bad cases[] = {
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(20000, 'b') + "\r\n\r\n", 431},
      {"GARBAGE\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nContent-Length: nope\r\n\r\n", 400},
  };
  for (const Bad& bad : cases) {
    testing::Socket socket(port);
    socket.send_all(bad.raw);
    EXPECT_EQ(testing::parse_reply(socket.read_to_close()).status, bad.status)
        << bad.raw.substr(0, 40);
  }
  {
    std::vector<std::unique_ptr<testing::Socket>> flood;
    for (int i = 0; i < 500; ++i) flood.push_back(std::make_unique<testing::Socket>(port));
  }
  EXPECT_TRUE(eventually([&] { return request(port, "GET", "/").status == 200; }, 30s));
}

}  // namespace
}  // namespace lirra::overlay
