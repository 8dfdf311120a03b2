#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "lan/synth_server.h"
#include "lan_test_support.h"
#include "synthesis/engine_test_support.h"
#include "synthesis/engine_wav.h"
#include "synthesis/remote_engine.h"
#include "synthesis/vox_cpp_engine.h"

namespace lirra::lan {
namespace {

using namespace lirra::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

SynthServerLimits loopback(std::chrono::milliseconds idle = 30'000ms) {
  SynthServerLimits limits;
  limits.address = "127.0.0.1";
  limits.idle_timeout = idle;
  return limits;
}

// True once a child of this process runs `program` (past its exec). Between fork and exec a
// child holds copies of every descriptor, the host's listener included, so a stopped host could
// still queue a connection in that moment.
bool child_runs(const std::string& program) {
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat").value_or("");
    // "pid (name) state ppid ...": the name may hold spaces, so read from its closing bracket.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != self) continue;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe.filename() == program) return true;
  }
  return false;
}

// A host on 127.0.0.1 with the real per-call engine (our voxcpm_tts on the local model).
class SynthServerTest : public ::testing::Test {
 protected:
  std::unique_ptr<SynthServer> start_host(const std::string& key = "",
                                          SynthServerLimits limits = loopback(),
                                          unsigned short port = 0) {
    auto server = std::make_unique<SynthServer>(port, key, "cpu", std::move(limits));
    server->load(nullptr, nullptr);
    server->start();
    return server;
  }
  std::string url(const SynthServer& s, const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(s.port()) + path;
  }

  NativeEngineEnv env_;
};

TEST_F(SynthServerTest, HealthNamesTheAppProtocolAndEngine) {
  const auto server = start_host();
  const auto reply = net::http_get(url(*server, "/healthz?x=1"));
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.headers.get_or("Content-Type", ""), "application/json");
  const auto health = parse_json(reply.body);
  ASSERT_TRUE(health);
  std::vector<std::string> keys;
  for (const auto& [k, v] : health->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "app", "proto", "version", "sample_rate",
                                            "device", "name"}));
  EXPECT_EQ((*health)["app"], "lirra");
  EXPECT_EQ((*health)["proto"], 1);
  EXPECT_EQ((*health)["sample_rate"], 48000);
  EXPECT_EQ((*health)["device"], "cpu");
  EXPECT_EQ((*health)["name"], host_name());
}

TEST_F(SynthServerTest, PathIsCheckedBeforeThePairingCode) {
  const auto server = start_host("  s3cret  ");
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::optional<std::string> authorization;
    int status;
  };
  const std::vector<Case> cases = {
      {"no header", "GET", "/healthz", std::nullopt, 401},
      {"wrong code", "GET", "/healthz", "Bearer wrong", 401},
      {"right code, other scheme", "GET", "/healthz", "Basic s3cret", 401},
      {"a prefix of the code", "GET", "/healthz", "Bearer s3cre", 401},
      {"non-ASCII guess", "GET", "/healthz", "Bearer s3cr\xc3\xa9t", 401},
      {"right code", "GET", "/healthz", "Bearer s3cret", 200},
      {"GET on the synthesis route", "GET", "/v1/synthesize", std::nullopt, 404},
      {"POST on the health route", "POST", "/healthz", std::nullopt, 404},
      {"unknown path", "GET", "/nothing", std::nullopt, 404},
      {"another method", "PUT", "/healthz", "Bearer s3cret", 501},
  };
  for (const auto& c : cases) {
    net::HttpRequest request;
    request.method = c.method;
    request.url = url(*server, c.path);
    if (c.method != "GET") request.body = "x";
    if (c.authorization) request.headers.set("Authorization", *c.authorization);
    const auto reply = net::http_send(request);
    EXPECT_EQ(reply.status, c.status) << c.what;
    if (c.status == 401) {
      EXPECT_EQ(parse_json(reply.body), Json({{"error", "unauthorized"}})) << c.what;
    }
    if (c.status == 404) {
      EXPECT_EQ(reply.body, "") << c.what;
    }
  }
  EXPECT_EQ(host_log().find("s3cret"), std::string::npos);
}

TEST_F(SynthServerTest, RendersTheLineAsA48kWavAndLogsIt) {
  const auto server = start_host();
  const auto reply = synth_text(server->port(), "  Hello from the other room.  ");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.headers.get_or("Content-Type", ""), "audio/wav");
  const AudioClip clip = _pcm_from_wav_bytes(reply.body);
  EXPECT_EQ(clip.sample_rate, 48000);
  EXPECT_GT(clip.samples.size(), 4800u);
  const std::string log = host_log();
  EXPECT_NE(log.find("synth-server: start: chars=26 ref=False steps=10 device=cpu"),
            std::string::npos)
      << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(synth-server: ok: \d+\.\ds synth \(\+\d+\.\ds queued\), )" +
                      std::to_string(clip.samples.size()) + " samples")))
      << log;
}

TEST_F(SynthServerTest, ReferenceArrivesIntactAndItsTempFileIsAlwaysRemoved) {
  const auto server = start_host();
  const std::string clip = read_file(preset_clip("female1")).value();
  // The same clip through the engine directly gives the same audio: nothing was lost on the way.
  VoxCppEngine engine;
  engine.load(nullptr, nullptr, "cpu");
  const AudioClip direct = engine.synthesize("Steady voice.", preset_clip("female1"), 2.0, 10);
  const auto reply = synth_text(server->port(), "Steady voice.", clip);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_LE(max_sample_difference(_pcm_from_wav_bytes(reply.body).samples, direct.samples),
            2.0 / 32768);
  EXPECT_NE(host_log().find("ref=True"), std::string::npos);

  // Not a WAV at all: a clear failure, and still no file left behind.
  const auto bad = synth_text(server->port(), "Broken clip.", std::string("\r\nnot a wav\r\n"));
  EXPECT_EQ(bad.status, 500);
  EXPECT_TRUE(files_with_prefix(env_.temp_dir(), "lirra_remote_ref_").empty());
}

TEST_F(SynthServerTest, BadRequestsGetClearErrors) {
  const auto server = start_host();
  const std::string blank = net::build_multipart("bnd", {{.name = "text", .data = " \t "}});
  struct Case {
    const char* what;
    std::string body;
    std::string content_type;
    int status;
    std::string error;
  };
  // The parts are there, but under another boundary that merely begins like the declared one.
  const std::string other = net::build_multipart("bndX", {{.name = "text", .data = "hello"}});
  const std::vector<Case> cases = {
      {"blank text", blank, "multipart/form-data; boundary=bnd", 400, "empty text"},
      {"another boundary than the declared one", other, "multipart/form-data; boundary=bnd", 400,
       "empty text"},
      {"no boundary", net::build_multipart("bnd", {{.name = "text", .data = "hello"}}),
       "multipart/form-data", 400, "empty text"},
      {"not multipart at all", "text=hello", "application/x-www-form-urlencoded", 400,
       "empty text"},
  };
  for (const auto& c : cases) {
    const auto reply = synth_request(server->port(), c.body, c.content_type);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(reply.headers.get_or("Content-Type", ""), "application/json") << c.what;
    EXPECT_EQ(parse_json(reply.body), Json({{"error", c.error}})) << c.what;
  }
  // Longer than any line the app sends: refused before anything renders, and the host keeps
  // serving.
  for (const size_t chars : {MAX_REMOTE_TEXT_CHARS + 1, size_t{100'000}}) {
    const auto huge = synth_text(server->port(), std::string(chars, 'a'));
    EXPECT_EQ(huge.status, 413) << chars;
    EXPECT_EQ(parse_json(huge.body),
              Json({{"error", "text too long: " + std::to_string(chars) + " characters (at most " +
                                  std::to_string(MAX_REMOTE_TEXT_CHARS) + ")"}}));
  }
  EXPECT_EQ(host_log().find("start: chars="), std::string::npos) << "nothing was rendered";
  EXPECT_EQ(net::http_get(url(*server, "/healthz")).status, 200);
}

TEST_F(SynthServerTest, SynthesisFailureIsA500WithTheErrorsTail) {
  const auto server = start_host();
  const std::string message = std::string(700, 'x') + "the real reason";
  const ScopedEnv fail("VOXCPM_TTS_TEST_FAIL", "3");
  const ScopedEnv text("VOXCPM_TTS_TEST_MESSAGE", message);
  const auto reply = synth_text(server->port(), "This will fail.");
  ASSERT_EQ(reply.status, 500);
  const auto error = parse_json(reply.body).value()["error"].get<std::string>();
  EXPECT_EQ(char_count(error), 500u);
  EXPECT_TRUE(trim(error).ends_with("the real reason")) << error;
  EXPECT_TRUE(std::regex_search(host_log(), std::regex(R"(synth-server: FAIL after \d+\.\ds: )")));
}

TEST_F(SynthServerTest, TwoRequestsAtOnceRunOneAfterTheOther) {
  const auto server = start_host();
  std::vector<int> statuses(2);
  std::thread a(
      [&] { statuses[0] = synth_text(server->port(), "The first line, at once.").status; });
  std::thread b(
      [&] { statuses[1] = synth_text(server->port(), "The second line, at once.").status; });
  a.join();
  b.join();
  EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
  const std::string log = host_log();
  const std::regex ok(R"(ok: (\d+\.\d)s synth \(\+(\d+\.\d)s queued\))");
  std::vector<std::pair<double, double>> runs;  // (queued, synth)
  for (std::sregex_iterator it(log.begin(), log.end(), ok), end; it != end; ++it) {
    runs.emplace_back(std::stod((*it)[2]), std::stod((*it)[1]));
  }
  ASSERT_EQ(runs.size(), 2u) << log;
  std::sort(runs.begin(), runs.end());
  // The later one waited for the earlier one's synthesis (less the moments between arrivals).
  EXPECT_GE(runs[1].first + 0.25, runs[0].second) << log;
}

TEST_F(SynthServerTest, TwoHostsOnOneMachineTakeNeighbouringPorts) {
  const unsigned short port = free_tcp_port();
  const auto first = start_host("", loopback(), port);
  const auto second = start_host("", loopback(), port);
  EXPECT_EQ(first->port(), port);
  EXPECT_GT(second->port(), port);
  EXPECT_LE(second->port(), port + PORT_SEARCH);
  EXPECT_EQ(net::http_get(url(*second, "/healthz")).status, 200);
  // A stopped host frees its port; starting again is a no-op while running.
  second->start();
  EXPECT_TRUE(second->running());
  second->stop();
  EXPECT_FALSE(second->running());
}

TEST_F(SynthServerTest, OversizedAndStalledBodiesAreDroppedWhileOthersAreServed) {
  const auto server = start_host("", loopback(1'000ms));
  const std::string huge =
      "POST /v1/synthesize HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
      "boundary=b\r\nContent-Length: 10000000000\r\n\r\n";
  EXPECT_NE(raw_exchange(server->port(), huge).find(" 413 "), std::string::npos);

  std::string stalled_reply;
  std::thread stalled([&] {
    stalled_reply = raw_exchange(server->port(),
                                 "POST /v1/synthesize HTTP/1.1\r\nHost: x\r\nContent-Length: "
                                 "100\r\n\r\nonly a little",
                                 30s);
  });
  EXPECT_EQ(net::http_get(url(*server, "/healthz")).status, 200);
  stalled.join();  // the host hangs up on the stalled client rather than waiting for ever
  EXPECT_EQ(stalled_reply.find(" 200 "), std::string::npos);
  EXPECT_EQ(net::http_get(url(*server, "/healthz")).status, 200);
}

TEST_F(SynthServerTest, RepliesAreHttp10AndEachConnectionServesOneRequest) {
  const auto server = start_host();
  struct Case {
    const char* what;
    std::string request;
    std::string status_line;
  };
  const std::string health = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::vector<Case> cases = {
      {"health, a second request pipelined behind it", health + health, "HTTP/1.0 200 OK\r\n"},
      {"keep-alive asked for", "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\n"},
      {"unknown path", "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n" + health,
       "HTTP/1.0 404 Not Found\r\n"},
      {"body over the cap",
       "POST /v1/synthesize HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000000\r\n\r\n",
       "HTTP/1.0 413 Payload Too Large\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // raw_exchange reads until the host closes: one reply, then the connection ends.
    const std::string reply = raw_exchange(server->port(), c.request, 30s);
    EXPECT_TRUE(reply.starts_with(c.status_line)) << reply.substr(0, 200);
    EXPECT_EQ(reply.find("HTTP/1.", 1), std::string::npos) << "a second reply on one connection";
    EXPECT_EQ(to_lower_ascii(reply).find("connection: keep-alive"), std::string::npos);
  }
}

TEST_F(SynthServerTest, StoppingClosesTheListenerAtOnceAndLetsARenderInProgressFinish) {
  // A render that hangs until its 3-second time-out, on an engine of its own.
  const ScopedEnv hang("VOXCPM_TTS_TEST_HANG", "1");
  auto server = std::make_unique<SynthServer>(
      0, "", "cpu", loopback(), std::make_unique<VoxCppEngine>(EngineTimeouts{3.0, 3.0}));
  server->load(nullptr, nullptr);
  server->start();
  const unsigned short port = server->port();
  int status = 0;
  // A jthread, so that a failed wait below ends the test as a failure rather than an abort.
  std::jthread request([&] { status = synth_text(port, "A slow line.").status; });
  ASSERT_TRUE(wait_until([] { return host_log().find("start: chars=12") != std::string::npos; }));
  ASSERT_TRUE(wait_until([] { return child_runs("voxcpm_tts"); }));
  server->stop();
  EXPECT_FALSE(server->running());
  // Nothing accepts new connections while the render still runs.
  try {
    net::http_get("http://127.0.0.1:" + std::to_string(port) + "/healthz");
    ADD_FAILURE() << "a stopped host still answers";
  } catch (const net::HttpError& e) {
    EXPECT_EQ(e.kind(), net::HttpErrorKind::Refused) << e.what();
  }
  server.reset();
  request.join();
  EXPECT_EQ(status, 500);  // the hung run's failure still reached its client
}

// Four uploads of 60 MiB each with a wrong code: each is answered 401 from its headers, none of
// its body is taken in, and the host's memory stays where it was.
TEST_F(SynthServerTest, AWrongCodeIsAnsweredBeforeAnyOfTheBodyIsRead) {
  const auto server = start_host("right-code");
  constexpr std::uint64_t BODY = 60u << 20;
  const std::uint64_t before = resident_bytes();
  std::vector<Upload> uploads(4);
  std::uint64_t peak = 0;
  {
    const PeakMemory memory;
    std::vector<std::thread> clients;
    for (auto& u : uploads) {
      clients.emplace_back([&u, &server] { u = upload(server->port(), "Bearer wrong", BODY); });
    }
    for (auto& t : clients) t.join();
    peak = memory.peak();
  }
  for (const Upload& u : uploads) {
    EXPECT_TRUE(u.reply.starts_with("HTTP/1.0 401 ")) << u.reply.substr(0, 80);
    EXPECT_NE(u.reply.find(R"({"error":"unauthorized"})"), std::string::npos) << u.reply;
    EXPECT_LT(u.sent, BODY / 2) << "the host kept taking the body";
  }
  EXPECT_LT(server->bytes_received(), 64u << 10) << "bytes the host read";
  EXPECT_LT(peak - std::min(peak, before), 32u << 20) << "the host's memory grew";

  // Our own client, sending a whole body at once, still learns why.
  net::HttpRequest request;
  request.method = "POST";
  request.url = url(*server, "/v1/synthesize");
  request.headers.set("Authorization", "Bearer wrong");
  request.headers.set("Content-Type", "multipart/form-data; boundary=b");
  request.body = std::string(BODY, 'z');
  EXPECT_EQ(net::http_send(request).status, 401);
  request.body.clear();
  request.body.shrink_to_fit();

  // The host goes on serving; an unknown path or an oversized body is refused the same way.
  net::HttpHeaders code;
  code.set("Authorization", "Bearer right-code");
  EXPECT_EQ(net::http_get(url(*server, "/healthz"), code).status, 200);
  const auto oversized = upload(server->port(), "Bearer right-code", 20u << 20);
  EXPECT_TRUE(oversized.reply.starts_with("HTTP/1.0 413 ")) << oversized.reply.substr(0, 80);
  EXPECT_LT(oversized.sent, 10u << 20);
  EXPECT_LT(server->bytes_received(), 256u << 10);
}

// True once a socket on `port` of this machine waits in TIME_WAIT.
bool time_wait_on(unsigned short port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the column names
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.ends_with(wanted) && state == "06") return true;
  }
  return false;
}

TEST_F(SynthServerTest, ARestartedHostGetsItsPortBackWhileAServedConnectionWaits) {
  const unsigned short port = free_tcp_port();
  auto first = start_host("", loopback(), port);
  ASSERT_EQ(first->port(), port);
  // The host closes first after its reply, so its side of the connection stays in TIME_WAIT.
  EXPECT_NE(raw_exchange(port, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n").find(" 200 "),
            std::string::npos);
  ASSERT_TRUE(wait_until([&] { return time_wait_on(port); }));
  first->stop();
  first.reset();
  const auto again = start_host("", loopback(), port);
  EXPECT_EQ(again->port(), port) << "a client that saved the port would no longer find it";
  // Two hosts still never share a port.
  const auto second = start_host("", loopback(), port);
  EXPECT_NE(second->port(), port);
}

TEST_F(SynthServerTest, IdleConnectionsFromOneAddressLockNobodyElseOut) {
  const auto server = start_host();
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) idle.push_back(connect_from("127.0.0.1", server->port()));
  // Past its share, one address is turned away at once...
  const std::string refused =
      exchange_from("127.0.0.1", server->port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.0 503 ")) << refused;
  // ...while another machine is served.
  const std::string served =
      exchange_from("127.0.0.2", server->port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(served.starts_with("HTTP/1.0 200 ")) << served;
  for (const int fd : idle) ::close(fd);
  EXPECT_TRUE(wait_until([&] { return net::http_get(url(*server, "/healthz")).status == 200; }));
}

TEST_F(SynthServerTest, LinesBeyondTheWaitingRoomAreTurnedAwayUntilThereIsRoom) {
  auto hang = std::make_optional<ScopedEnv>("VOXCPM_TTS_TEST_HANG", "1");
  SynthServerLimits limits = loopback();
  limits.max_waiting_renders = 1;
  SynthServer server(0, "", "cpu", limits,
                     std::make_unique<VoxCppEngine>(EngineTimeouts{3.0, 3.0}));
  server.load(nullptr, nullptr);
  server.start();
  std::vector<int> statuses(2);
  std::vector<std::thread> lines;
  for (int i = 0; i < 2; ++i) {
    lines.emplace_back([&, i] { statuses[i] = synth_text(server.port(), "Hold on.").status; });
  }
  // One renders (and hangs), one waits for it.
  ASSERT_TRUE(wait_until([] {
    const std::string log = host_log();
    size_t n = 0;
    for (size_t at = log.find("start: chars=8"); at != std::string::npos;
         at = log.find("start: chars=8", at + 1)) {
      ++n;
    }
    return n == 2;
  }));
  const auto busy = synth_text(server.port(), "One more.");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.headers.get_or("Retry-After", ""), "5");
  EXPECT_EQ(net::http_get(url(server, "/healthz")).status, 200) << "health is never turned away";
  for (auto& t : lines) t.join();
  EXPECT_EQ(statuses, (std::vector<int>{500, 500}));  // the hung runs timed out
  hang.reset();
  EXPECT_EQ(synth_text(server.port(), "Room again.").status, 200);
}

TEST(LanIpTest, IsAnIpv4Address) {
  const std::string ip = lan_ip();
  EXPECT_TRUE(std::regex_match(ip, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << ip;
}

}  // namespace
}  // namespace lirra::lan
