#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// Pairing with the stream backend and the stored session of each service.
namespace lirra::stream {

// The pairing record of one service: the backend it was made with, its bearer token and the
// channel's login.
struct BackendSession {
  std::string base_url;
  std::string app_session;
  std::optional<std::string> login;
  bool dev = false;  // written only by connect_dev

  // {"base_url", "app_session", "login"[, "dev": true]}.
  Json to_json() const;
  // nullopt unless an object with a text "app_session".
  static std::optional<BackendSession> from_json(const Json& value);

  bool operator==(const BackendSession&) const = default;
};

enum class Service { Twitch, YouTube };

// "Twitch" or "YouTube".
const char* service_name(Service service);

// The base address without trailing slashes.
std::string trim_slashes(std::string_view base_url);

// LIRRA_TWITCH_BACKEND when set, else the built-in address; trailing slashes trimmed.
std::string default_backend_url();

// twitch.json / youtube.json in the data folder, or the override variable's path.
std::filesystem::path session_file(Service service);

// True for a session made with connect_dev or pointing at this machine.
bool is_dev_session(const std::optional<BackendSession>& session);

// The stored session; nullopt when missing, unreadable, malformed, or a development session
// while LIRRA_TWITCH_DEV is unset.
std::optional<BackendSession> load_session(Service service = Service::Twitch);

// Writes the file (0600) atomically. Twitch swallows a failure (the session still works for this
// run); YouTube throws lirra::Error.
void save_session(const BackendSession& session, Service service = Service::Twitch);

// Deletes the stored file; every failure is ignored.
void forget_session(Service service = Service::Twitch);

// 18 secure random bytes as unpadded base64url (24 characters).
std::string new_pairing_id();

// Opens the system's web browser at `url` (xdg-open here); best effort.
void open_in_browser(const std::string& url);

struct PairOptions {
  std::string base_url;  // empty: default_backend_url()
  std::chrono::milliseconds timeout{180'000};
  std::chrono::milliseconds poll_every{2'000};
  // Called with the sign-in address; empty: no browser is opened.
  std::function<void(const std::string& url)> open_browser = open_in_browser;
  // Empty: the service's own sign-in path and store.
  std::string sign_in_path;
  std::function<void(const BackendSession&)> store;
};

// Sends the streamer to the backend's sign-in page and polls until it hands out a token. Returns
// the stored session, or nullopt when the time runs out. Blocks; call it on a worker thread.
// Throws lirra::Error when the backend's answer carries no token, or when storing fails.
std::optional<BackendSession> pair(PairOptions options = {}, Service service = Service::Twitch);

// Asks a development backend for a test token and stores it as the Twitch session. Throws.
BackendSession connect_dev(std::string base_url = "", const std::string& channel_id = "local");

}  // namespace lirra::stream
