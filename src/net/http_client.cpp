#include "net/http_client.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "net/curl_api.h"
#include "net/url.h"

namespace lirra::net {

namespace {

using Clock = std::chrono::steady_clock;

// Bodies of non-2xx replies are kept for error messages only.
constexpr std::uint64_t ERROR_BODY_CAP = 1 << 20;
// The most a stated Content-Length may reserve up front when the request sets no cap.
constexpr std::uint64_t MAX_RESERVE = 64ull << 20;
// Bytes curl takes from the socket per read: a large reply arrives in a few calls, not dozens.
constexpr long RECEIVE_BUFFER = 256 * 1024;

void ensure_curl_initialized() {
  static const bool initialized = [] {
    return curl::api().global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  (void)initialized;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl::api().easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl::api().slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, SlistDeleter>;

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_followable(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one hop (one request, one reply) collects.
struct Hop {
  const HttpRequest* request = nullptr;
  bool follow = false;  // a followable redirect's body is dropped
  int status = 0;
  HttpHeaders headers;
  std::string body;
  std::exception_ptr sink_error;
  bool too_large = false;
  bool cancelled = false;
  bool stalled = false;
  CURL* curl = nullptr;
  // The last moment bytes moved (or the connection was still being made).
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;

  bool redirect_to_follow() const {
    return follow && is_followable(status) && headers.contains("Location");
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  hop.last_activity = Clock::now();
  const std::string_view line = trim_ows(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    // A new status line (after 100 Continue, for instance) starts a fresh set of fields.
    hop.headers.clear();
    const auto sp = line.find(' ');
    hop.status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    hop.headers.add(std::string(trim_ows(line.substr(0, colon))),
                    std::string(trim_ows(line.substr(colon + 1))));
  }
  return n;
}

// One allocation for a reply that states its length, within the cap: a large clip would
// otherwise grow the string a dozen times.
void reserve_stated_length(Hop& hop, std::uint64_t cap) {
  curl_off_t length = -1;
  curl::api().easy_getinfo(hop.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length <= 0) return;
  const std::uint64_t limit = cap != 0 ? cap : MAX_RESERVE;
  hop.body.reserve(static_cast<size_t>(std::min<std::uint64_t>(length, limit)));
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  hop.last_activity = Clock::now();
  const HttpRequest& req = *hop.request;
  if (req.cancelled && req.cancelled()) {
    hop.cancelled = true;
    return 0;
  }
  if (hop.redirect_to_follow()) return n;
  const bool success = hop.status >= 200 && hop.status < 300;
  if (req.sink && success) {
    try {
      req.sink(std::string_view(data, n));
    } catch (...) {
      hop.sink_error = std::current_exception();
      return 0;
    }
    return n;
  }
  const std::uint64_t cap = req.sink ? ERROR_BODY_CAP : req.max_body_bytes;
  if (cap != 0 && hop.body.size() + n > cap) {
    if (req.sink) return n;  // error bodies are only informative: keep the first part
    hop.too_large = true;
    return 0;
  }
  if (hop.body.empty()) reserve_stated_length(hop, cap);
  hop.body.append(data, n);
  return n;
}

// True once the connection (TLS included) is ready for the request. A reused connection never
// gets a connect time, but every transfer gets a pre-transfer time.
bool is_connected(CURL* curl) {
  curl_off_t pretransfer_us = 0;
  curl::api().easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
  return pretransfer_us != 0;
}

// Called by curl about once a second when idle and on every transfer step: the cancel check
// and the read time-out, which counts from the last byte that moved (curl's own low-speed check
// averages over seconds and reacts late to a stall after a burst).
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& hop = *static_cast<Hop*>(user);
  if (hop.request->cancelled && hop.request->cancelled()) {
    hop.cancelled = true;
    return 1;
  }
  const auto now = Clock::now();
  if (!is_connected(hop.curl) || down != hop.last_down || up != hop.last_up) {
    hop.last_activity = now;  // connecting has its own time-out
    hop.last_down = down;
    hop.last_up = up;
  } else if (now - hop.last_activity > hop.request->read_timeout) {
    hop.stalled = true;
    return 1;
  }
  return 0;
}

std::string host_port(const std::string& url) {
  const auto parts = parse_url(url);
  if (!parts) return url;
  const bool v6 = parts->host.find(':') != std::string::npos;
  return (v6 ? "[" + parts->host + "]" : parts->host) + ":" + std::to_string(parts->port);
}

std::string host_only(const std::string& url) {
  const auto parts = parse_url(url);
  return parts ? parts->host : url;
}

bool is_tls_error(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void throw_transport_error(CURL* curl, CURLcode code, const Hop& hop,
                                        const std::string& url, const char* errbuf) {
  if (hop.sink_error) std::rethrow_exception(hop.sink_error);
  const std::string detail = errbuf[0] != '\0' ? errbuf : curl::api().easy_strerror(code);
  if (hop.stalled) {
    throw HttpError(HttpErrorKind::Timeout, "Timed out waiting for " + host_port(url), url);
  }
  if (hop.cancelled || code == CURLE_ABORTED_BY_CALLBACK) {
    throw HttpError(HttpErrorKind::Cancelled, "Request to " + host_port(url) + " was cancelled",
                    url);
  }
  if (hop.too_large) {
    throw HttpError(HttpErrorKind::TooLarge, "Reply from " + host_port(url) + " is too large", url);
  }
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      throw HttpError(HttpErrorKind::Resolve, "Could not resolve host " + host_only(url), url);
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl::api().easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
      const std::string why = os_errno != 0 ? std::strerror(static_cast<int>(os_errno)) : detail;
      throw HttpError(HttpErrorKind::Refused,
                      "Could not connect to " + host_port(url) + " (" + why + ")", url);
    }
    case CURLE_OPERATION_TIMEDOUT:
      throw HttpError(HttpErrorKind::Timeout,
                      (is_connected(curl) ? "Timed out waiting for " : "Timed out connecting to ") +
                          host_port(url),
                      url);
    case CURLE_TOO_MANY_REDIRECTS:
      throw HttpError(HttpErrorKind::TooManyRedirects, "Too many redirects from " + url, url);
    default:
      break;
  }
  if (is_tls_error(code)) {
    throw HttpError(HttpErrorKind::Tls, "TLS error with " + host_only(url) + ": " + detail, url);
  }
  throw HttpError(HttpErrorKind::Other, "Request to " + host_port(url) + " failed: " + detail, url);
}

struct HopSpec {
  std::string method;
  std::string url;
  HttpHeaders headers;
  std::string_view body;  // the request's own bytes: an upload is never copied
};

bool sends_body(const HopSpec& spec) {
  return spec.method == "POST" || spec.method == "PUT" || spec.method == "PATCH" ||
         !spec.body.empty();
}

CurlList build_header_list(const HopSpec& spec) {
  curl_slist* list = nullptr;
  const auto append = [&list](const std::string& line) {
    if (curl_slist* grown = curl::api().slist_append(list, line.c_str())) list = grown;
  };
  for (const auto& [name, value] : spec.headers) {
    // "Name;" is how curl sends a field with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (sends_body(spec)) {
    // No 100-continue round trip; no implicit form content type.
    if (!spec.headers.contains("Expect")) append("Expect:");
    if (!spec.headers.contains("Content-Type")) append("Content-Type:");
  }
  return CurlList(list);
}

Hop perform_hop(CURL* curl, const HttpRequest& req, const HopSpec& spec,
                std::optional<Clock::time_point> deadline) {
  Hop hop;
  hop.request = &req;
  hop.follow = req.follow_redirects;
  hop.curl = curl;

  const curl::Api& lib = curl::api();
  lib.easy_reset(curl);
  char errbuf[CURL_ERROR_SIZE] = {0};
  const CurlList header_list = build_header_list(spec);

  lib.easy_setopt(curl, CURLOPT_URL, spec.url.c_str());
  lib.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(curl, CURLOPT_USERAGENT, "Lirra");
  if (!req.ca_file.empty()) lib.easy_setopt(curl, CURLOPT_CAINFO, req.ca_file.c_str());
  lib.easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  lib.easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
  lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(curl, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
  lib.easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
  lib.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  if (deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) {
      throw HttpError(HttpErrorKind::Timeout, "Timed out waiting for " + host_port(spec.url),
                      spec.url);
    }
    lib.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  lib.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib.easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);

  if (spec.method == "HEAD") {
    lib.easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (spec.method == "GET" && spec.body.empty()) {
    lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    if (spec.method != "POST") lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
    if (sends_body(spec)) {
      lib.easy_setopt(curl, CURLOPT_POST, 1L);
      lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body.size()));
      lib.easy_setopt(curl, CURLOPT_POSTFIELDS, spec.body.data());
    }
  }

  const CURLcode code = lib.easy_perform(curl);
  if (code != CURLE_OK) throw_transport_error(curl, code, hop, spec.url, errbuf);
  long status = 0;
  lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  hop.status = static_cast<int>(status);
  return hop;
}

// The request of the next hop after a redirect, following what browsers and curl do.
void redirect(HopSpec& spec, int status, const std::string& next, const std::string& origin_url) {
  const bool to_get = (status == 303 && spec.method != "HEAD") ||
                      ((status == 301 || status == 302) && spec.method == "POST");
  if (to_get) {
    spec.method = "GET";
    spec.body = {};
    spec.headers.remove("Content-Type");
    spec.headers.remove("Content-Length");
  }
  // Credentials stay with the origin they were meant for.
  if (!same_origin(origin_url, next)) spec.headers.remove("Authorization");
  spec.url = next;
}

}  // namespace

HttpResponse http_send(const HttpRequest& request) {
  ensure_curl_initialized();
  const auto parts = parse_url(request.url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
    throw HttpError(HttpErrorKind::Other, "Invalid URL: " + request.url, request.url);
  }
  const CurlHandle curl(curl::api().easy_init());
  if (!curl) throw HttpError(HttpErrorKind::Other, "Could not start an HTTP request", request.url);

  std::optional<Clock::time_point> deadline;
  if (request.total_timeout) deadline = Clock::now() + *request.total_timeout;

  HopSpec spec{to_upper_ascii(request.method), request.url, request.headers, request.body};
  for (int redirects = 0;; ++redirects) {
    Hop hop = perform_hop(curl.get(), request, spec, deadline);
    if (!hop.redirect_to_follow()) {
      return HttpResponse{hop.status, std::move(hop.headers), std::move(hop.body), spec.url,
                          redirects};
    }
    if (redirects >= request.max_redirects) {
      throw HttpError(HttpErrorKind::TooManyRedirects,
                      "Too many redirects (more than " + std::to_string(request.max_redirects) +
                          ") from " + request.url,
                      request.url);
    }
    const std::string location = *hop.headers.get("Location");
    const auto next = resolve_url(spec.url, location);
    const auto next_parts = next ? parse_url(*next) : std::nullopt;
    if (!next_parts || (next_parts->scheme != "http" && next_parts->scheme != "https")) {
      throw HttpError(HttpErrorKind::Other,
                      "Invalid redirect from " + host_port(spec.url) + " to " + location, spec.url);
    }
    // What began encrypted stays encrypted: a hop down to plain http could be read or changed
    // by anyone on the way.
    if (parse_url(spec.url)->scheme == "https" && next_parts->scheme == "http") {
      throw HttpError(
          HttpErrorKind::Other,
          "Refused a redirect from https to plain http: " + host_port(spec.url) + " to " + location,
          spec.url);
    }
    redirect(spec, hop.status, *next, request.url);
  }
}

HttpResponse http_get(const std::string& url, HttpHeaders headers) {
  HttpRequest req;
  req.url = url;
  req.headers = std::move(headers);
  return http_send(req);
}

HttpResponse http_head(const std::string& url, HttpHeaders headers) {
  HttpRequest req;
  req.method = "HEAD";
  req.url = url;
  req.headers = std::move(headers);
  return http_send(req);
}

HttpResponse http_post(const std::string& url, std::string body, const std::string& content_type,
                       HttpHeaders headers) {
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = std::move(headers);
  req.headers.set("Content-Type", content_type);
  req.body = std::move(body);
  return http_send(req);
}

HttpResponse http_download(HttpRequest request, const std::filesystem::path& destination) {
  const auto dir = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  const FileRemover temp(
      unique_temp_name(dir, "." + destination.filename().string() + ".", ".part"));
  std::ofstream out(temp.path(), std::ios::binary | std::ios::trunc);
  if (!out) {
    throw std::system_error(errno, std::generic_category(),
                            "Could not write " + temp.path().string());
  }
  // A caller's sink sees each piece first (progress, size caps); throwing there aborts.
  request.sink = [&out, &temp, observer = std::move(request.sink)](std::string_view chunk) {
    if (observer) observer(chunk);
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      throw std::system_error(errno, std::generic_category(),
                              "Could not write " + temp.path().string());
    }
  };
  HttpResponse response = http_send(request);
  out.close();
  if (!response.ok()) return response;
  if (!out) {
    throw std::system_error(errno, std::generic_category(),
                            "Could not write " + temp.path().string());
  }
  fs::rename(temp.path(), destination);
  return response;
}

const char* to_string(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::Resolve:
      return "Resolve";
    case HttpErrorKind::Refused:
      return "Refused";
    case HttpErrorKind::Timeout:
      return "Timeout";
    case HttpErrorKind::Tls:
      return "Tls";
    case HttpErrorKind::TooManyRedirects:
      return "TooManyRedirects";
    case HttpErrorKind::Cancelled:
      return "Cancelled";
    case HttpErrorKind::TooLarge:
      return "TooLarge";
    case HttpErrorKind::Other:
      return "Other";
  }
  return "Other";
}

}  // namespace lirra::net
