#include "store/config.h"

#include <algorithm>

#include "base/text.h"
#include "store/settings.h"

namespace lirra::config {

namespace {

std::optional<std::string> optional_text(const char* key) {
  const Json v = settings::get(key);
  if (v.is_null()) return std::nullopt;
  return settings::json_to_text(v);
}

}  // namespace

std::string synth_location() {
  return to_lower(settings::get_text("synth_location", "local"));
}
std::string remote_host() {
  return settings::get_text("remote_host", "");
}
long long remote_port() {
  return settings::get_int("remote_port", DEFAULT_REMOTE_PORT);
}
std::string remote_key() {
  return settings::get_text("remote_key", "");
}
namespace {

std::string host_key(const std::string& host, long long port) {
  return host + ":" + std::to_string(port);
}

// "remote_keys" as stored, with the older single code moved under its host.
Json remote_codes() {
  Json codes = settings::get("remote_keys", Json::object());
  if (!codes.is_object()) codes = Json::object();
  const std::string legacy = remote_key();
  const std::string host = remote_host();
  if (!legacy.empty() && !host.empty() && !codes.contains(host_key(host, remote_port()))) {
    codes[host_key(host, remote_port())] = legacy;
  }
  return codes;
}

}  // namespace

std::string remote_code_for(const std::string& host, long long port) {
  const Json codes = remote_codes();
  const auto it = codes.find(host_key(host, port));
  return it != codes.end() && it->is_string() ? it->get<std::string>() : "";
}

void set_remote_code(const std::string& host, long long port, const std::string& code) {
  Json codes = remote_codes();
  if (code.empty()) {
    codes.erase(host_key(host, port));
  } else {
    codes[host_key(host, port)] = code;
  }
  settings::set("remote_keys", codes);
  if (!remote_key().empty()) settings::set("remote_key", "");
}

std::string remote_name() {
  return settings::get_text("remote_name", "");
}
std::optional<std::string> tts_backend() {
  return optional_text("tts_backend");
}
bool host_mode() {
  return settings::get_bool("host_mode", false);
}
bool host_require_code() {
  return settings::get_bool("host_require_code", false);
}
std::string host_server_key() {
  return settings::get_text("host_server_key", "");
}
bool tts_enabled() {
  return settings::get_bool("tts_enabled", true);
}
long long overlay_port() {
  return settings::get_int("overlay_port", DEFAULT_OVERLAY_PORT);
}
bool overlay_enabled() {
  return settings::get_bool("overlay_enabled", false);
}

std::string audio_output_rule(const std::string& stored) {
  const std::string v = to_lower(stored);
  return (v == "app" || v == "overlay" || v == "both") ? v : "app";
}

std::string audio_output() {
  return audio_output_rule(settings::get_text("audio_output", "app"));
}

double tts_volume() {
  return std::clamp(settings::get_number("tts_volume", 1.0), 0.0, 1.0);
}

std::string speech_output_device() {
  return settings::get_text("speech_output_device", "");
}

std::string alerts_output_device() {
  return settings::get_text("alerts_output_device", "");
}

std::optional<std::string> device() {
  return optional_text("device");
}

std::string quant_rule(const std::string& stored) {
  return (stored == "q8_0" || stored == "q4_k") ? stored : DEFAULT_QUANT;
}

std::string gguf_quant() {
  return quant_rule(settings::get_text("gguf_quant", DEFAULT_QUANT));
}
bool global_hotkeys() {
  return settings::get_bool("global_hotkeys", false);
}
std::optional<std::string> voice() {
  return optional_text("voice");
}

}  // namespace lirra::config
