#include "stream/session.h"

#include <openssl/rand.h>

#include <array>
#include <system_error>
#include <thread>

#include "base/env.h"
#include "base/error.h"
#include "base/files.h"
#include "base/process.h"
#include "base/threads.h"
#include "net/http_client.h"
#include "net/url.h"
#include "store/config.h"
#include "store/paths.h"

namespace lirra::stream {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t PAIRING_ID_BYTES = 18;
constexpr std::chrono::milliseconds POLL_REQUEST_TIMEOUT = 10s;
constexpr std::chrono::milliseconds DEV_REQUEST_TIMEOUT = 10s;
constexpr const char* DEV_BACKEND = "http://127.0.0.1:5002";

std::string base64url(const unsigned char* data, size_t size) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (size_t i = 0; i < size; ++i) {
    value = (value << 8) | data[i];
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += ALPHABET[(value >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += ALPHABET[(value << (6 - bits)) & 0x3F];
  return out;
}

// Any failure of one poll reads as "still pending".
Json poll_once(const std::string& url) {
  try {
    net::HttpRequest request;
    request.url = url;
    request.connect_timeout = POLL_REQUEST_TIMEOUT;
    request.total_timeout = POLL_REQUEST_TIMEOUT;
    request.max_body_bytes = 1 << 20;
    const auto response = net::http_send(request);
    if (response.ok()) {
      if (auto reply = parse_json(response.body); reply && reply->is_object()) return *reply;
    }
  } catch (const std::exception&) {
  }
  return Json{{"status", "pending"}};
}

std::optional<std::string> text_or_null(const Json& value, const char* name) {
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Json BackendSession::to_json() const {
  Json out = Json::object();
  out["base_url"] = base_url;
  out["app_session"] = app_session;
  out["login"] = login ? Json(*login) : Json(nullptr);
  if (dev) out["dev"] = true;
  return out;
}

std::optional<BackendSession> BackendSession::from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto token = text_or_null(value, "app_session");
  if (!token) return std::nullopt;
  BackendSession session;
  session.base_url = text_or_null(value, "base_url").value_or("");
  session.app_session = *token;
  session.login = text_or_null(value, "login");
  const auto dev = value.find("dev");
  session.dev = dev != value.end() && dev->is_boolean() && dev->get<bool>();
  return session;
}

const char* service_name(Service service) {
  return service == Service::Twitch ? "Twitch" : "YouTube";
}

std::string trim_slashes(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url);
}

std::string default_backend_url() {
  const auto configured = env_get(config::ENV_TWITCH_BACKEND);
  return trim_slashes(configured && !configured->empty() ? *configured
                                                         : config::DEFAULT_STREAM_BACKEND);
}

std::filesystem::path session_file(Service service) {
  const char* variable = service == Service::Twitch ? config::ENV_TWITCH_SESSION_FILE
                                                    : config::ENV_YOUTUBE_SESSION_FILE;
  if (const auto override_path = env_get(variable); override_path && !override_path->empty()) {
    return *override_path;
  }
  return user_data_dir() / (service == Service::Twitch ? "twitch.json" : "youtube.json");
}

bool is_dev_session(const std::optional<BackendSession>& session) {
  if (!session) return false;
  return session->dev || session->base_url.find("localhost") != std::string::npos ||
         session->base_url.find("127.0.0.1") != std::string::npos;
}

std::optional<BackendSession> load_session(Service service) {
  const auto stored = read_json_file(session_file(service));
  if (!stored) return std::nullopt;
  auto session = BackendSession::from_json(*stored);
  if (is_dev_session(session) && !env_is_set_nonempty(config::ENV_TWITCH_DEV)) return std::nullopt;
  return session;
}

void save_session(const BackendSession& session, Service service) {
  const std::string text =
      session.to_json().dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
  try {
    const auto file = session_file(service);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    write_file_atomic(file, text,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  } catch (const std::exception& e) {
    // A Twitch session still works for this run; only the next launch has to pair again.
    if (service == Service::YouTube) {
      throw Error(std::string("could not save the YouTube session: ") + e.what());
    }
  }
}

void forget_session(Service service) {
  std::error_code ec;
  std::filesystem::remove(session_file(service), ec);
}

std::string new_pairing_id() {
  std::array<unsigned char, PAIRING_ID_BYTES> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw Error("no secure random source for the pairing id");
  }
  return base64url(bytes.data(), bytes.size());
}

void open_in_browser(const std::string& url) {
  const auto opener = find_on_path("xdg-open");
  if (!opener) return;
  // Started from a short-lived thread: the opener must outlive it, so no death signal.
  start_daemon("lirra-browser", [program = *opener, url] {
    ProcessSpec spec;
    spec.program = program;
    spec.args = {url};
    spec.die_with_parent = false;
    run_process(spec, std::chrono::seconds(30));
  });
}

std::optional<BackendSession> pair(PairOptions options, Service service) {
  const std::string id = new_pairing_id();
  const std::string base =
      trim_slashes(options.base_url.empty() ? default_backend_url() : options.base_url);
  const std::string path = !options.sign_in_path.empty() ? options.sign_in_path
                           : service == Service::Twitch  ? "/oauth/start"
                                                         : "/oauth/youtube/start";
  const auto store = options.store
                         ? options.store
                         : std::function<void(const BackendSession&)>(
                               [service](const BackendSession& s) { save_session(s, service); });
  if (options.open_browser) options.open_browser(base + path + "?pair=" + net::url_encode(id));

  const std::string poll_url = base + "/oauth/poll?pair=" + net::url_encode(id);
  const auto deadline = Clock::now() + options.timeout;
  while (Clock::now() < deadline) {
    const Json reply = poll_once(poll_url);
    const auto status = reply.find("status");
    if (status != reply.end() && *status == "ok") {
      const auto token = text_or_null(reply, "app_session");
      if (!token) throw Error("the backend approved the pairing but sent no app_session");
      BackendSession session{base, *token, text_or_null(reply, "login"), false};
      store(session);
      return session;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    std::this_thread::sleep_for(std::min(options.poll_every, left));
  }
  return std::nullopt;
}

BackendSession connect_dev(std::string base_url, const std::string& channel_id) {
  if (base_url.empty()) base_url = env_get_or(config::ENV_TWITCH_BACKEND, "");
  if (base_url.empty()) base_url = DEV_BACKEND;
  const std::string base = trim_slashes(base_url);
  net::HttpRequest request;
  request.url = base + "/dev/app-session?channel_id=" + net::url_encode(channel_id);
  request.connect_timeout = DEV_REQUEST_TIMEOUT;
  request.total_timeout = DEV_REQUEST_TIMEOUT;
  request.max_body_bytes = 1 << 20;
  const auto response = net::http_send(request);
  if (!response.ok()) {
    throw Error("development session refused: HTTP " + std::to_string(response.status));
  }
  const auto reply = parse_json(response.body);
  const auto token = reply ? text_or_null(*reply, "app_session") : std::nullopt;
  if (!token) throw Error("development backend sent no app_session");
  BackendSession session{base, *token, text_or_null(*reply, "login"), true};
  save_session(session, Service::Twitch);
  return session;
}

}  // namespace lirra::stream
