#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <regex>

#include "base/json.h"
#include "base/text.h"
#include "lan/synth_server.h"
#include "lan_test_support.h"
#include "net/http_server.h"
#include "net/lan_form.h"
#include "net/multipart.h"
#include "synthesis/engine_test_support.h"
#include "synthesis/remote_engine.h"
#include "synthesis/vox_cpp_engine.h"

namespace lirra {
namespace {

using namespace lirra::testing;
using namespace std::chrono_literals;

// Points the engine factory's remote variables at a host.
class RemoteEnv {
 public:
  RemoteEnv(const std::string& host, const std::string& port, const std::string& key = "")
      : host_("LIRRA_REMOTE_HOST", host),
        port_("LIRRA_REMOTE_PORT", port),
        key_("LIRRA_REMOTE_KEY", key) {}

 private:
  ScopedEnv host_;
  ScopedEnv port_;
  ScopedEnv key_;
};

// A fake host on 127.0.0.1 that answers every request with a fixed reply and keeps the last
// request it saw.
class ScriptedHost {
 public:
  explicit ScriptedHost(net::ServerResponse reply)
      : server_([this, reply](const net::ServerRequest& r) {
          const std::lock_guard lock(mutex_);
          last_ = r;
          return reply;
        }) {
    port_ = server_.start("127.0.0.1", 0);
  }
  std::string port() const { return std::to_string(port_); }
  net::ServerRequest last() const {
    const std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  net::ServerRequest last_;
  net::HttpServer server_;
  unsigned short port_ = 0;
};

std::string load_error(RemoteEngine& engine) {
  try {
    engine.load(nullptr, nullptr);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class RemoteEngineTest : public ::testing::Test {
 protected:
  NativeEngineEnv env_;
};

TEST_F(RemoteEngineTest, LoadChecksTheHostIsALirraHostOfThisProtocol) {
  const auto health = [](Json body) { return net::ServerResponse::json(200, body.dump()); };
  struct Case {
    const char* what;
    net::ServerResponse reply;
    std::string error;  // empty: loads
    std::optional<std::string> device;
  };
  const std::vector<Case> cases = {
      {"another app",
       health({{"app", "other"}, {"proto", 1}}),
       ":PORT isn't a Lirra synthesis server",
       {}},
      {"proto 2",
       health({{"app", "lirra"}, {"proto", 2}}),
       "remote Lirra is an incompatible version (server proto 2, this app 1) -- update both "
       "machines",
       {}},
      {"no proto",
       health({{"app", "lirra"}}),
       "remote Lirra is an incompatible version (server proto -1, this app 1) -- update both "
       "machines",
       {}},
      {"no device", health({{"app", "lirra"}, {"proto", 1}, {"name", "STUDIO"}}), "", "remote"},
      {"a GPU host",
       health({{"app", "lirra"}, {"proto", 1}, {"device", "cuda"}, {"sample_rate", 24000}}), "",
       "cuda"},
      {"a wrong code",
       net::ServerResponse::json(401, R"({"error": "unauthorized"})"),
       "remote rejected the pairing code",
       {}},
      {"a broken host",
       net::ServerResponse::text(503, "busy"),
       "remote synthesis error (HTTP 503)",
       {}},
  };
  for (const auto& c : cases) {
    ScriptedHost host(c.reply);
    const RemoteEnv remote("127.0.0.1", host.port(), "code1");
    RemoteEngine engine;
    std::string expected = c.error;
    if (const auto at = expected.find(":PORT"); at != std::string::npos) {
      expected.replace(at, 5, "127.0.0.1:" + host.port());
    }
    EXPECT_EQ(load_error(engine), expected) << c.what;
    EXPECT_EQ(engine.loaded(), c.error.empty()) << c.what;
    EXPECT_EQ(host.last().headers.get_or("Authorization", ""), "Bearer code1") << c.what;
    if (c.device) {
      EXPECT_EQ(engine.device(), c.device) << c.what;
    }
  }
}

TEST_F(RemoteEngineTest, TheNameAHostReportsIsShownAsOnePlainLine) {
  ScriptedHost host(net::ServerResponse::json(
      200,
      Json({{"app", "lirra"}, {"proto", 1}, {"name", "EVIL\n\u001b[2J" + std::string(100, 'x')}})
          .dump()));
  const RemoteEnv remote("127.0.0.1", host.port());
  RemoteEngine engine;
  std::vector<std::string> statuses;
  engine.load([&](const std::string& s) { statuses.push_back(s); }, nullptr);
  const std::string shown = first_chars("EVIL[2J" + std::string(100, 'x'), HOST_NAME_MAX_CHARS);
  EXPECT_EQ(engine.name(), shown);
  EXPECT_EQ(statuses.back(), "Ready (remote synthesis on " + shown + ").");
}

TEST_F(RemoteEngineTest, ConnectionFailuresAreExplainedInPlainWords) {
  // Nothing listens on a port that was free a moment ago.
  const RemoteEnv refused("127.0.0.1", std::to_string(free_tcp_port()));
  RemoteEngine engine;
  EXPECT_EQ(load_error(engine),
            "couldn't connect to \u201c127.0.0.1\u201d \u2014 on that PC, open Lirra and turn on "
            "\u201cLet other PCs synthesize here\u201d (and allow it through the firewall)");

  const RemoteEnv unknown("no-such-host.invalid", "8765");
  RemoteEngine lost;
  EXPECT_EQ(load_error(lost),
            "couldn't find \u201cno-such-host.invalid\u201d on your network \u2014 double-check "
            "the address (it should be the other PC's IP, like 192.168.x.x)");

  // A host that accepts the connection and never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const RemoteEnv silent("127.0.0.1", std::to_string(ntohs(addr.sin_port)));
  RemoteEngine waiting;
  EXPECT_EQ(load_error(waiting),
            "\u201c127.0.0.1\u201d didn't respond in time \u2014 make sure that PC is on, awake, "
            "and on the same network");
  ::close(fd);

  for (const char* port : {"abc", "", "0"}) {
    const RemoteEnv unset("127.0.0.1", port);
    RemoteEngine nothing;
    EXPECT_EQ(load_error(nothing), "No remote synthesis machine is set.") << port;
  }
}

TEST_F(RemoteEngineTest, SendsExactlyTheTextCfgAndStepsWithoutAReference) {
  ScriptedHost host(net::ServerResponse::text(500, std::string(800, 'e')));
  const RemoteEnv remote("127.0.0.1", host.port());
  RemoteEngine engine;
  try {
    engine.synthesize("  Hi there  ", std::nullopt, 2.0, 10);
    FAIL() << "a 500 must fail";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "remote synthesis failed (HTTP 500): " + std::string(500, 'e'));
  }
  const auto request = host.last();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path(), "/v1/synthesize");
  EXPECT_FALSE(request.headers.contains("Authorization"));
  const std::string content_type = request.headers.get_or("Content-Type", "");
  const auto boundary = net::lan_form::multipart_boundary(content_type);
  ASSERT_TRUE(boundary);
  EXPECT_TRUE(std::regex_match(*boundary, std::regex("----lirra[0-9a-f]{32}"))) << *boundary;
  EXPECT_EQ(request.body, net::build_multipart(*boundary, {{.name = "text", .data = "Hi there"},
                                                           {.name = "cfg", .data = "2.0"},
                                                           {.name = "timesteps", .data = "10"}}));
}

// The clip is kept between lines of one voice, but a clip replaced on disk (even by one of the
// same size) or a voice switched to another clip is read again.
TEST_F(RemoteEngineTest, SendsTheReferenceAsItIsOnDiskNow) {
  ScriptedHost host(net::ServerResponse::text(500, "stop here"));
  const RemoteEnv remote("127.0.0.1", host.port());
  RemoteEngine engine;
  const TempDir dir;
  const fs::path first = dir.path() / "first.wav";
  const fs::path second = dir.path() / "second.wav";
  const auto sent_reference = [&](const fs::path& ref) -> std::string {
    EXPECT_THROW(engine.synthesize("Hi", ref), Error);
    const auto request = host.last();
    const auto form =
        net::lan_form::parse_multipart(request.headers.get_or("Content-Type", ""), request.body);
    const auto it = form.files.find("reference");
    return it == form.files.end() ? "" : std::string(it->second);
  };
  write_file_atomic(first, "RIFF-one");
  write_file_atomic(second, "RIFF-two-longer");
  EXPECT_EQ(sent_reference(first), "RIFF-one");
  EXPECT_EQ(sent_reference(first), "RIFF-one");
  EXPECT_EQ(sent_reference(second), "RIFF-two-longer");
  write_file_atomic(first, "RIFF-1NE");
  EXPECT_EQ(sent_reference(first), "RIFF-1NE");
  fs::remove(first);
  EXPECT_THROW(engine.synthesize("Hi", first), Error);
}

TEST_F(RemoteEngineTest, RendersThroughARealHostLikeTheLocalEngine) {
  lan::SynthServerLimits limits;
  limits.address = "127.0.0.1";
  lan::SynthServer server(0, "pair-me", "cpu", limits);
  server.load(nullptr, nullptr);
  server.start();
  const RemoteEnv remote("127.0.0.1", std::to_string(server.port()), " pair-me ");
  RemoteEngine engine;
  std::vector<std::string> statuses;
  engine.load([&](const std::string& s) { statuses.push_back(s); }, nullptr);
  EXPECT_TRUE(engine.loaded());
  EXPECT_EQ(engine.device(), "cpu");
  EXPECT_EQ(statuses, (std::vector<std::string>{
                          "Connecting to 127.0.0.1...",
                          "Ready (remote synthesis on " + lan::host_name() + ").",
                      }));
  const AudioClip remote_clip = engine.synthesize("Same words.", preset_clip("male1"), 2.0, 10);
  VoxCppEngine local;
  local.load(nullptr, nullptr, "cpu");
  const AudioClip local_clip = local.synthesize("Same words.", preset_clip("male1"), 2.0, 10);
  EXPECT_EQ(remote_clip.sample_rate, 48000);
  EXPECT_LE(max_sample_difference(remote_clip.samples, local_clip.samples), 2.0 / 32768);

  EXPECT_THROW(engine.synthesize("   ", std::nullopt), Error);
  // The host stops: the next line fails with a clear reason instead of hanging.
  server.stop();
  try {
    engine.synthesize("Anyone there?", std::nullopt);
    FAIL();
  } catch (const Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("remote synthesis unreachable: ")) << e.what();
  }
}

// Something posing as a host that answers a line with a clip without end: the engine stops
// reading at the longest clip the line could have and says why; its memory stays bounded.
TEST_F(RemoteEngineTest, AReplyLargerThanAnyClipOfTheLineIsCutOff) {
  std::atomic<std::uint64_t> written{0};
  net::HttpServer endless([&](const net::ServerRequest&) {
    net::ServerResponse r;
    r.headers.set("Content-Type", "audio/wav");
    r.stream = [&](net::BodyWriter& w) {
      const std::string chunk(1u << 20, '\x01');
      // Bounded so that a client that never stops cannot keep the test running for ever.
      for (int i = 0; i < 4096 && w.write(chunk); ++i) written += chunk.size();
    };
    return r;
  });
  const unsigned short port = endless.start("127.0.0.1", 0);
  const RemoteEnv remote("127.0.0.1", std::to_string(port));
  RemoteEngine engine;
  const std::uint64_t cap = max_remote_reply_bytes(2, RemoteEngine::DEFAULT_SAMPLE_RATE);
  EXPECT_EQ(cap, (64u << 10) + 60u * 48'000 * 2);
  const std::uint64_t before = resident_bytes();
  std::uint64_t peak = 0;
  {
    const PeakMemory memory;
    try {
      engine.synthesize("Hi", std::nullopt);
      ADD_FAILURE() << "an endless reply was taken";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "remote synthesis failed: the host sent more than " +
                                           std::to_string(cap >> 20) +
                                           " MiB, more than any clip of this line can be");
    }
    peak = memory.peak();
  }
  EXPECT_LT(peak - std::min(peak, before), 64u << 20);
  EXPECT_LT(written.load(), 64u << 20) << "the engine kept reading";
  // A long line may bring a long clip: the cap grows with the line, up to the longest line.
  EXPECT_EQ(max_remote_reply_bytes(MAX_REMOTE_TEXT_CHARS, 24'000),
            (64u << 10) + MAX_REMOTE_TEXT_CHARS / 2 * 48'000 * 2);

  // A line longer than any the app sends is refused here, before anything goes out.
  ScriptedHost host(net::ServerResponse::text(500, "unreached"));
  const RemoteEnv to_host("127.0.0.1", host.port());
  RemoteEngine local_check;
  try {
    local_check.synthesize(std::string(MAX_REMOTE_TEXT_CHARS + 1, 'a'), std::nullopt);
    ADD_FAILURE() << "a line over the cap was sent";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "this line is too long for remote synthesis (2001 characters; at most 2000) -- "
              "split it into shorter lines");
  }
  EXPECT_TRUE(host.last().method.empty()) << "the host got a request";
}

TEST_F(RemoteEngineTest, TheFactoryBuildsItForTheRemoteBackend) {
  const ScopedEnv backend("LIRRA_TTS_BACKEND", "remote");
  const RemoteEnv remote("studio.local", "8765");
  EXPECT_TRUE(available());
  EXPECT_NE(dynamic_cast<RemoteEngine*>(make_backend_engine("remote").get()), nullptr);
}

}  // namespace
}  // namespace lirra
