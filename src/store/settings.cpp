#include "store/settings.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "base/file_lock.h"
#include "base/files.h"
#include "base/text.h"
#include "store/paths.h"

namespace lirra::settings {

namespace {

std::mutex& settings_mutex() {
  static std::mutex m;  // the documented process-wide settings lock
  return m;
}

// What the file holds: its object, or {} and, when the file has text that does not read as an
// object, that text. `failed` says the file is there but could not be read at all: nothing may be
// written then, or every stored setting (the LAN pairing codes among them) would be lost.
struct Stored {
  Json object = Json::object();
  std::optional<std::string> unreadable;
  bool failed = false;
};

Stored read_stored() {
  Stored stored;
  std::error_code error;
  auto text = read_file(file_path(), error);
  if (!text && error != std::errc::no_such_file_or_directory) {
    stored.failed = true;
    log_event_once("settings", "could not read " + file_path().string() + ": " + error.message() +
                                   "; it is left as it is");
  }
  if (!text || text->empty()) return stored;
  auto value = parse_json(*text);
  if (value && value->is_object()) {
    stored.object = std::move(*value);
  } else {
    stored.unreadable = std::move(*text);
  }
  return stored;
}

// An unreadable file is kept beside the new one before the first write replaces it, so a hand
// edit gone wrong can still be recovered.
void keep_unreadable_copy(const Stored& stored) {
  if (!stored.unreadable) return;
  try_write_file_atomic(fs::path(file_path().string() + ".bad"), *stored.unreadable,
                        fs::perms::owner_read | fs::perms::owner_write);
}

// A failed write keeps the previous file and is logged.
bool save_unlocked(const Json& object) {
  try {
    write_json_file(file_path(), object, fs::perms::owner_read | fs::perms::owner_write);
    remove_abandoned_temps(file_path().parent_path());  // of writers killed mid-write
    return true;
  } catch (const std::exception& e) {
    log_event("settings", std::string("could not save settings: ") + e.what());
    return false;
  }
}

// The settings file's lock file, held (with the thread lock) by every read-modify-write so that
// lirra-cli and the window do not undo each other's changes. nullopt when it cannot be taken.
std::optional<FileLock> lock_file() {
  try {
    return std::optional<FileLock>(std::in_place, fs::path(file_path().string() + ".lock"));
  } catch (const std::exception& e) {
    log_event_once("settings", e.what());
    return std::nullopt;
  }
}

}  // namespace

std::filesystem::path file_path() {
  return user_data_dir() / "settings.json";
}

Json load() {
  const std::lock_guard lock(settings_mutex());
  return read_stored().object;
}

bool save(const Json& object) {
  const std::lock_guard lock(settings_mutex());
  const auto file_lock = lock_file();
  if (!file_lock) return false;
  const Stored stored = read_stored();
  if (stored.failed) return false;
  keep_unreadable_copy(stored);
  return save_unlocked(object.is_object() ? object : Json::object());
}

Json get(const std::string& key, const Json& fallback) {
  const Json all = load();
  const auto it = all.find(key);
  return it == all.end() ? fallback : *it;
}

bool set(const std::string& key, const Json& value) {
  const std::lock_guard lock(settings_mutex());
  const auto file_lock = lock_file();
  if (!file_lock) return false;
  Stored stored = read_stored();
  if (stored.failed) return false;
  // Controls re-store their value on every refresh: an unchanged value costs no disk write.
  const auto it = stored.object.find(key);
  if (it != stored.object.end() && *it == value) return true;
  keep_unreadable_copy(stored);
  stored.object[key] = value;
  return save_unlocked(stored.object);
}

std::optional<long long> json_to_int(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return std::nullopt;
    }
    return static_cast<long long>(u);
  }
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    // Casting a double outside the range of long long is undefined: such a value is not a number
    // we can use. 2^63 is exact as a double; everything below it truncates into range.
    constexpr double LIMIT = 9223372036854775808.0;
    const double d = std::trunc(value.get<double>());
    if (!std::isfinite(d) || d < -LIMIT || d >= LIMIT) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (value.is_string()) return parse_int(value.get<std::string>());
  return std::nullopt;
}

std::optional<double> json_to_number(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_double(value.get<std::string>());
  return std::nullopt;
}

std::optional<bool> json_to_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    const std::string s = trim_lower(value.get<std::string>());
    if (s == "1" || s == "true" || s == "yes" || s == "on") return true;
    if (s == "0" || s == "false" || s == "no" || s == "off" || s.empty()) return false;
  }
  return std::nullopt;
}

std::string json_to_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  if (value.is_number_float()) return format_float(value.get<double>());
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump();
}

std::string get_text(const std::string& key, const std::string& fallback) {
  const Json v = get(key);
  return v.is_null() ? fallback : json_to_text(v);
}

long long get_int(const std::string& key, long long fallback) {
  return json_to_int(get(key)).value_or(fallback);
}

double get_number(const std::string& key, double fallback) {
  return json_to_number(get(key)).value_or(fallback);
}

bool get_bool(const std::string& key, bool fallback) {
  return json_to_bool(get(key)).value_or(fallback);
}

}  // namespace lirra::settings
