#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_headers.h"

// A blocking HTTP client (libcurl underneath). Every call is independent and thread-safe.
namespace lirra::net {

enum class HttpErrorKind {
  Resolve,           // the host name did not resolve
  Refused,           // nothing accepted the connection (refused, unreachable)
  Timeout,           // connecting or waiting for data took too long
  Tls,               // TLS handshake or certificate failure
  TooManyRedirects,  // the redirect cap was reached (a loop, usually)
  Cancelled,         // the caller's cancel check said stop
  TooLarge,          // the reply body passed the request's max_body_bytes
  Other,             // anything else: protocol errors, a body sink failure, a bad URL
};

// A transport failure: no usable HTTP reply. HTTP error statuses are not errors here; they come
// back as a normal HttpResponse. what() is a message fit for the user; it never holds headers.
class HttpError : public Error {
 public:
  HttpError(HttpErrorKind kind, const std::string& message, std::string url)
      : Error(message), kind_(kind), url_(std::move(url)) {}
  HttpErrorKind kind() const { return kind_; }
  const std::string& url() const { return url_; }

 private:
  HttpErrorKind kind_;
  std::string url_;
};

// Receives the body of a 2xx final reply piece by piece. Throwing aborts the transfer; the
// exception reaches the caller unchanged.
using BodySink = std::function<void(std::string_view)>;

struct HttpRequest {
  std::string method = "GET";  // "HEAD" sends no body and reads none
  std::string url;
  HttpHeaders headers;
  std::string body;  // sent for POST, PUT, PATCH and any method with a non-empty body

  bool follow_redirects = true;
  int max_redirects = 10;

  std::chrono::milliseconds connect_timeout{10'000};
  // The transfer fails when no byte moves for this long (checked about once a second).
  std::chrono::milliseconds read_timeout{30'000};
  // A cap on the whole exchange, redirects included; nullopt = none.
  std::optional<std::chrono::milliseconds> total_timeout;

  // When set, a 2xx final reply's body goes here instead of HttpResponse::body.
  BodySink sink;
  // Checked about once a second and on every received piece; true aborts
  // (HttpErrorKind::Cancelled).
  std::function<bool()> cancelled;
  // In-memory bodies larger than this fail (HttpErrorKind::TooLarge); 0 = no cap.
  std::uint64_t max_body_bytes = 0;
  // Certificates (PEM) trusted instead of the system's; empty: the system's. Only tests, with
  // an authority of their own, set it.
  std::filesystem::path ca_file;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // of the final reply
  std::string body;     // empty when a sink took it
  std::string url;      // final URL after redirects
  int redirects = 0;    // redirects followed

  bool ok() const { return status >= 200 && status < 300; }
  bool is_redirect() const { return status >= 300 && status < 400 && headers.contains("Location"); }
};

// Performs the request. Redirects are followed by us, hop by hop: an "Authorization" header is
// dropped as soon as a hop leaves the original scheme, host and port; 303 (and 301/302 after a
// POST) turn into GET; a redirect from https to plain http is refused. Throws HttpError.
HttpResponse http_send(const HttpRequest& request);

HttpResponse http_get(const std::string& url, HttpHeaders headers = {});
HttpResponse http_head(const std::string& url, HttpHeaders headers = {});
HttpResponse http_post(const std::string& url, std::string body, const std::string& content_type,
                       HttpHeaders headers = {});

// Streams a 2xx body into `destination` through a temp file in the same folder that is renamed
// into place only when the whole body arrived; a non-2xx reply leaves `destination` untouched
// and is returned as is. A sink set on the request sees every piece before it is written.
// Throws HttpError, or std::system_error when the file cannot be written.
HttpResponse http_download(HttpRequest request, const std::filesystem::path& destination);

// "Timeout", "Refused", ...: for logs and tests.
const char* to_string(HttpErrorKind kind);

}  // namespace lirra::net
