#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

// The service's configuration file: one JSON object. Each sign-in provider has a section of its
// own ("twitch", "google"); a file without a provider's section leaves that provider
// unconfigured.
namespace lirra::backend {

class ConfigError : public Error {
 public:
  using Error::Error;
};

// A registered Twitch application and the addresses of Twitch's services.
struct TwitchConfig {
  std::string client_id;
  std::string client_secret;
  std::string auth_url = "https://id.twitch.tv/oauth2";
  std::string api_url = "https://api.twitch.tv/helix";
  std::string eventsub_url = "wss://eventsub.wss.twitch.tv/ws";
};

// A Google OAuth client (web application) with the YouTube Data API enabled, and Google's
// addresses.
struct GoogleConfig {
  std::string client_id;
  std::string client_secret;
  std::string auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token_url = "https://oauth2.googleapis.com/token";
  std::string api_url = "https://www.googleapis.com/youtube/v3";
  // The project's YouTube Data API units a day (Google's default allocation).
  long long daily_quota = 10'000;
};

struct BackendConfig {
  std::optional<std::string> public_url;  // without a trailing slash
  std::optional<std::filesystem::path> token_key_file;
  std::optional<TwitchConfig> twitch;
  std::optional<GoogleConfig> google;

  bool has_provider() const { return twitch.has_value() || google.has_value(); }
};

// Reads and checks the file. Throws ConfigError with a one-line reason: unreadable, readable by
// group or others (it holds client secrets), not a JSON object, or a member of the wrong shape.
BackendConfig load_backend_config(const std::filesystem::path& file);

// The same checks on text already read (the file's permission check aside).
BackendConfig parse_backend_config(const std::string& text);

}  // namespace lirra::backend
