#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "net/http_client.h"
#include "net/websocket_client.h"
#include "stream/session.h"

// What the app and the streamer do with a real lirra-backend in the provider tests: write its
// config file, sign in through a provider's redirects, and read the app's event stream.
namespace lirra::testing {

// Writes the config file (0600, as the service demands) and returns its path.
inline std::filesystem::path write_backend_config(const std::filesystem::path& dir,
                                                  const Json& config) {
  const auto file = dir / "backend.json";
  write_file_atomic(file, config.dump(),
                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return file;
}

// What a browser (or curl -L) does with a sign-in address: follows every redirect. The final
// reply (the service's own page).
inline net::HttpResponse follow_in_browser(const std::string& url) {
  net::HttpRequest request;
  request.url = url;
  request.total_timeout = std::chrono::seconds(60);
  return net::http_send(request);
}

// Pairs the way the app does, the "browser" following the redirects; nullopt when the pairing
// did not complete.
inline std::optional<stream::BackendSession> pair_in_browser(const std::string& base_url,
                                                             stream::Service service,
                                                             int* final_status = nullptr) {
  stream::PairOptions options;
  options.base_url = base_url;
  options.poll_every = std::chrono::milliseconds(100);
  options.timeout = std::chrono::seconds(60);
  options.store = [](const stream::BackendSession&) {};
  options.open_browser = [final_status](const std::string& url) {
    const auto reply = follow_in_browser(url);
    if (final_status) *final_status = reply.status;
  };
  return stream::pair(options, service);
}

// The app's event stream for a session: frames as JSON objects, pings skipped.
class AppStream {
 public:
  AppStream(const std::string& base_url, const std::string& app_session) {
    net::WebSocketOptions options;
    options.headers.set("Authorization", "Bearer " + app_session);
    socket_.connect("ws" + base_url.substr(4) + "/app/stream", options);
  }

  std::optional<Json> next(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const auto text = socket_.receive(std::max(left, std::chrono::milliseconds(1)));
      if (!text) return std::nullopt;
      auto frame = parse_json(*text);
      if (frame && frame->is_object() && frame->value("kind", "") != "ping") return frame;
    }
    return std::nullopt;
  }

  // The next frame of `kind`, skipping others.
  std::optional<Json> next_of(const std::string& kind,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto frame = next(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (frame && frame->value("kind", "") == kind) return frame;
    }
    return std::nullopt;
  }

  void close() { socket_.close(); }

 private:
  net::WebSocketClient socket_;
};

// File mode bits of a path, or -1.
inline int file_mode(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

}  // namespace lirra::testing
