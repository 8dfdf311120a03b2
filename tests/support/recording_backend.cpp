#include "support/recording_backend.h"

#include <tuple>

namespace lirra::testing {

Json RecordingBackend::Call::json() const {
  return body.empty() ? Json() : Json::parse(body, nullptr, false);
}

RecordingBackend::RecordingBackend() {
  net::HttpServerOptions options;
  options.thread_name = "lirra-test-bknd";
  server_ = std::make_unique<net::HttpServer>(
      [this](const net::ServerRequest& request) { return handle(request); }, options);
  port_ = server_->start("127.0.0.1", 0);
}

RecordingBackend::~RecordingBackend() {
  server_->stop();
}

std::string RecordingBackend::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void RecordingBackend::fail_with(int status, const std::string& detail) {
  const std::lock_guard lock(mutex_);
  fail_status_ = status;
  fail_detail_ = detail;
}

void RecordingBackend::reply(const std::string& method_and_path, const Json& body) {
  const std::lock_guard lock(mutex_);
  replies_[method_and_path] = body;
}

void RecordingBackend::fail_path(const std::string& method_and_path_prefix, int status,
                                 const std::string& detail) {
  const std::lock_guard lock(mutex_);
  path_failures_[method_and_path_prefix] = {status, detail};
}

std::vector<RecordingBackend::Call> RecordingBackend::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<RecordingBackend::Call> RecordingBackend::calls_to(
    const std::string& method_and_path) const {
  std::vector<Call> out;
  for (const Call& call : calls()) {
    if (call.method + " " + call.path == method_and_path) out.push_back(call);
  }
  return out;
}

bool RecordingBackend::wait_calls(const std::string& method_and_path, size_t n,
                                  double timeout_s) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] {
    size_t seen = 0;
    for (const Call& call : calls_) {
      if (call.method + " " + call.path == method_and_path) ++seen;
    }
    return seen >= n;
  });
}

net::ServerResponse RecordingBackend::handle(const net::ServerRequest& request) {
  int status = 0;
  std::string detail;
  std::string body = "{}";
  {
    const std::lock_guard lock(mutex_);
    const std::string key = request.method + " " + request.path();
    calls_.push_back({request.method, request.path(),
                      request.headers.get("Authorization").value_or(""),
                      request.headers.get("Content-Type").value_or(""), request.body});
    status = fail_status_;
    detail = fail_detail_;
    for (const auto& [prefix, failure] : path_failures_) {
      if (key.starts_with(prefix)) std::tie(status, detail) = failure;
    }
    if (const auto it = replies_.find(key); it != replies_.end()) body = it->second.dump();
  }
  cv_.notify_all();
  if (status != 0) return net::ServerResponse::json(status, Json{{"detail", detail}}.dump());
  return net::ServerResponse::json(200, body);
}

}  // namespace lirra::testing
