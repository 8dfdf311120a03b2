#pragma once

#include <filesystem>
#include <string>

#include "base/json.h"

// The settings store: one JSON object in settings.json in the data folder. There is no
// in-memory copy; every read goes to the file, so a value written by any thread is seen at once.
// Nothing here throws.
namespace lirra::settings {

std::filesystem::path file_path();

// The whole object; {} when the file is missing, unreadable, malformed or not an object.
Json load();

// Writes the whole object (temp file + rename, mode 0600). False when it was not stored: the
// write failed, or the file is there but cannot be read (it is then left alone, and the reason
// logged once). Other processes' changes wait on the file's lock file.
bool save(const Json& object);

// The stored value, or `fallback` when the key is absent.
Json get(const std::string& key, const Json& fallback = nullptr);

// Stores one value (read-modify-write under the process-wide settings lock and the file's lock
// file); false as for save.
bool set(const std::string& key, const Json& value);

// Typed reads: the stored value converted, or `fallback` when absent or not convertible.
std::string get_text(const std::string& key, const std::string& fallback = "");
long long get_int(const std::string& key, long long fallback);
double get_number(const std::string& key, double fallback);
bool get_bool(const std::string& key, bool fallback);

// Conversions used by the typed reads, for values that come from elsewhere.
std::optional<long long> json_to_int(const Json& value);
std::optional<double> json_to_number(const Json& value);
std::optional<bool> json_to_bool(const Json& value);
std::string json_to_text(const Json& value);

}  // namespace lirra::settings
