#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "net/http_client.h"
#include "net/lan_form.h"
#include "net/multipart.h"
#include "raw_http.h"
#include "store/paths.h"
#include "test_env.h"

// What the LAN tests share: requests to a host on 127.0.0.1, the host's log, and waiting.
namespace lirra::testing {

inline net::HttpResponse synth_request(unsigned short port, const std::string& body,
                                       const std::string& content_type,
                                       const std::string& authorization = "") {
  net::HttpRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/synthesize";
  request.body = body;
  request.headers.set("Content-Type", content_type);
  if (!authorization.empty()) request.headers.set("Authorization", authorization);
  request.read_timeout = std::chrono::seconds(120);
  return net::http_send(request);
}

inline net::HttpResponse synth_text(unsigned short port, const std::string& text,
                                    const std::optional<std::string>& reference = std::nullopt,
                                    std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::vector<net::FormPartView> parts{{.name = "text", .data = text}};
  for (auto& [name, value] : extra) parts.push_back({.name = name, .data = std::move(value)});
  if (reference) {
    parts.push_back({.name = "reference",
                     .filename = "ref.wav",
                     .content_type = "audio/wav",
                     .data = *reference});
  }
  return synth_request(port, net::build_multipart("bnd", parts),
                       "multipart/form-data; boundary=bnd");
}

inline std::string host_log() {
  return read_file(log_file()).value_or("");
}

inline unsigned short free_tcp_port() {
  return free_port(SOCK_STREAM);
}
inline unsigned short free_udp_port() {
  return free_port(SOCK_DGRAM);
}

}  // namespace lirra::testing

namespace lirra::testing {

// The largest difference between two clips of equal length (a WAV round trip moves a sample by
// at most one step of 16-bit PCM); infinity when the lengths differ.
inline double max_sample_difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(double(a[i]) - b[i]));
  return worst;
}

}  // namespace lirra::testing
