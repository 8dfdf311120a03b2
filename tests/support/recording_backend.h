#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "net/http_server.h"

namespace lirra::testing {

// A stream backend on loopback that answers every call with an empty JSON object (or with a
// failure when told to) and records what the application sent.
class RecordingBackend {
 public:
  struct Call {
    std::string method;
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
    Json json() const;  // the body as JSON; null when it is none
  };

  RecordingBackend();
  ~RecordingBackend();
  RecordingBackend(const RecordingBackend&) = delete;
  RecordingBackend& operator=(const RecordingBackend&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Every later call gets this status with {"detail": detail}; 0 goes back to success.
  void fail_with(int status, const std::string& detail);
  // Calls to one path (e.g. "GET /app/rewards") get this body instead of {}.
  void reply(const std::string& method_and_path, const Json& body);
  // Calls whose path starts with this text fail with the status.
  void fail_path(const std::string& method_and_path_prefix, int status, const std::string& detail);

  std::vector<Call> calls() const;
  // The calls to one path (method and path, e.g. "POST /app/chat").
  std::vector<Call> calls_to(const std::string& method_and_path) const;
  // Waits until at least `n` calls to that path have arrived.
  bool wait_calls(const std::string& method_and_path, size_t n, double timeout_s = 10.0) const;

 private:
  net::ServerResponse handle(const net::ServerRequest& request);

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
  int fail_status_ = 0;
  std::string fail_detail_;
  std::map<std::string, Json> replies_;
  std::map<std::string, std::pair<int, std::string>> path_failures_;
  std::unique_ptr<net::HttpServer> server_;
  unsigned short port_ = 0;
};

}  // namespace lirra::testing
