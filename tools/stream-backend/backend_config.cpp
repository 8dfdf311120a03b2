#include "backend_config.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/json.h"

namespace lirra::backend {

namespace {

// Members a section may leave out keep their default; a present member must be non-empty text.
void read_text(const Json& section, const std::string& where, const char* name, std::string& target,
               bool required) {
  const auto it = section.find(name);
  if (it == section.end() || it->is_null()) {
    if (required) throw ConfigError(where + "." + name + " is missing");
    return;
  }
  if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
    throw ConfigError(where + "." + name + " must be non-empty text");
  }
  target = it->get<std::string>();
}

std::string without_trailing_slashes(std::string url) {
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

void check_scheme(const std::string& name, const std::string& url,
                  std::initializer_list<const char*> schemes) {
  for (const char* scheme : schemes) {
    if (url.starts_with(scheme) && url.size() > std::string_view(scheme).size()) return;
  }
  std::string list;
  for (const char* scheme : schemes) list += (list.empty() ? "" : " or ") + std::string(scheme);
  throw ConfigError(name + " must start with " + list);
}

TwitchConfig read_twitch(const Json& section) {
  if (!section.is_object()) throw ConfigError("twitch must be an object");
  TwitchConfig twitch;
  read_text(section, "twitch", "client_id", twitch.client_id, true);
  read_text(section, "twitch", "client_secret", twitch.client_secret, true);
  read_text(section, "twitch", "auth_url", twitch.auth_url, false);
  read_text(section, "twitch", "api_url", twitch.api_url, false);
  read_text(section, "twitch", "eventsub_url", twitch.eventsub_url, false);
  twitch.auth_url = without_trailing_slashes(twitch.auth_url);
  twitch.api_url = without_trailing_slashes(twitch.api_url);
  check_scheme("twitch.auth_url", twitch.auth_url, {"https://", "http://"});
  check_scheme("twitch.api_url", twitch.api_url, {"https://", "http://"});
  check_scheme("twitch.eventsub_url", twitch.eventsub_url, {"wss://", "ws://"});
  return twitch;
}

GoogleConfig read_google(const Json& section) {
  if (!section.is_object()) throw ConfigError("google must be an object");
  GoogleConfig google;
  read_text(section, "google", "client_id", google.client_id, true);
  read_text(section, "google", "client_secret", google.client_secret, true);
  read_text(section, "google", "auth_url", google.auth_url, false);
  read_text(section, "google", "token_url", google.token_url, false);
  read_text(section, "google", "api_url", google.api_url, false);
  google.api_url = without_trailing_slashes(google.api_url);
  check_scheme("google.auth_url", google.auth_url, {"https://", "http://"});
  check_scheme("google.token_url", google.token_url, {"https://", "http://"});
  check_scheme("google.api_url", google.api_url, {"https://", "http://"});
  if (const auto quota = section.find("daily_quota"); quota != section.end() && !quota->is_null()) {
    if (!quota->is_number_integer() || quota->get<long long>() < 100 ||
        quota->get<long long>() > 1'000'000'000) {
      throw ConfigError("google.daily_quota must be a whole number of units from 100 up");
    }
    google.daily_quota = quota->get<long long>();
  }
  return google;
}

}  // namespace

BackendConfig parse_backend_config(const std::string& text) {
  const auto json = parse_json(text);
  if (!json) throw ConfigError("the config file is not valid JSON");
  if (!json->is_object()) throw ConfigError("the config file must hold one JSON object");
  BackendConfig config;
  std::string value;
  read_text(*json, "config", "public_url", value, false);
  if (!value.empty()) {
    check_scheme("public_url", value, {"https://", "http://"});
    config.public_url = without_trailing_slashes(value);
  }
  value.clear();
  read_text(*json, "config", "token_key_file", value, false);
  if (!value.empty()) config.token_key_file = value;
  if (const auto twitch = json->find("twitch"); twitch != json->end() && !twitch->is_null()) {
    config.twitch = read_twitch(*twitch);
  }
  if (const auto google = json->find("google"); google != json->end() && !google->is_null()) {
    config.google = read_google(*google);
  }
  return config;
}

BackendConfig load_backend_config(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    throw ConfigError("cannot read the config file " + file.string());
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    throw ConfigError("the config file " + file.string() +
                      " holds client secrets and must be readable by its owner only "
                      "(chmod 600)");
  }
  const auto text = read_file(file);
  if (!text) throw ConfigError("cannot read the config file " + file.string());
  return parse_backend_config(*text);
}

}  // namespace lirra::backend
