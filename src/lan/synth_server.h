#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_server.h"
#include "synthesis/engine.h"

// The LAN synthesis host: one per-call engine behind a small HTTP API that RemoteEngine speaks.
namespace lirra::lan {

inline constexpr unsigned short DEFAULT_PORT = 8765;
// How many ports after the configured one start() tries when it is taken.
inline constexpr int PORT_SEARCH = 10;

struct SynthServerLimits {
  // Larger request bodies get 413 before any of it is read: a line's text and a reference clip
  // of a few seconds take well under a megabyte.
  std::size_t max_body_bytes = 16u << 20;
  // A client that sends nothing for this long (or never finishes its body) is dropped.
  std::chrono::milliseconds idle_timeout{30'000};
  // Where start() binds; every interface unless a test narrows it.
  std::string address = "0.0.0.0";
  // Renders waiting behind the one that runs; a request beyond them gets 503.
  std::size_t max_waiting_renders = 4;
  // Open connections one address may hold; more get 503, so idle ones lock nobody else out.
  std::size_t max_connections_per_address = 8;
};

class SynthServer {
 public:
  // An empty (or all-blank) key means an open host. `engine` replaces the per-call engine
  // (tests and benchmarks); null builds a VoxCppEngine.
  explicit SynthServer(unsigned short port = DEFAULT_PORT, const std::string& key = "",
                       std::string device = "cpu", SynthServerLimits limits = {},
                       std::unique_ptr<SpeechEngine> engine = nullptr);
  ~SynthServer();  // stop()
  SynthServer(const SynthServer&) = delete;
  SynthServer& operator=(const SynthServer&) = delete;

  // Loads the engine on the requested device (the first run downloads the model).
  void load(const StatusFn& status, const FractionFn& fraction);

  // Synthesizes and returns WAV bytes. Thread-safe: one synthesis at a time.
  std::string render(const std::string& text, const std::optional<std::string_view>& reference,
                     double cfg, int timesteps);

  // Binds the configured port or one of the next ten and serves on background threads. Does
  // nothing when already running. Throws net::BindError (or lirra::Error) when none binds.
  void start();
  // Closes the listening socket at once; requests in progress finish on their own threads,
  // which never makes the caller wait for a synthesis.
  void stop();

  bool running() const;
  unsigned short port() const;  // after start(): the port bound
  bool requires_code() const;
  std::string device() const;
  int sample_rate() const;

  // The JSON health object of GET /healthz.
  std::string health_json() const;
  // Request bytes read from clients since start().
  std::uint64_t bytes_received() const;
  // The whole HTTP API; public so the routing can be checked without sockets.
  net::ServerResponse handle(const net::ServerRequest& request);

 private:
  // Everything a request needs: shared with the request threads, which may outlive this object.
  struct Core;
  std::shared_ptr<Core> core_;
  const SynthServerLimits limits_;
  std::unique_ptr<net::HttpServer> http_;
  mutable std::mutex lifecycle_mutex_;
};

// This machine's main IPv4 address as text, for display; "127.0.0.1" when nothing better is
// known. Never throws and sends nothing.
std::string lan_ip();

// The machine's network host name ("localhost" when it cannot be read).
std::string host_name();

}  // namespace lirra::lan
