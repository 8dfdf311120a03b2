#pragma once

#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// What the library stores share: lenient manifest reads, the atomic manifest write, file stems
// and the gain clamp.
namespace lirra::library {

namespace fs = std::filesystem;

// The manifest as an array; an empty array for a missing, malformed or non-array file.
Json read_array(const fs::path& path);

// True when the entry is an object whose "name" is `name`.
bool has_name(const Json& entry, const std::string& name);

// The entry's text member `key`, or "" when it is missing or not text.
std::string text_member(const Json& entry, const char* key);

// The entry's "name" when it is text, else `fallback` (its file's name, for a hand-made row).
std::string name_or(const Json& entry, const std::string& fallback);

// The clamped "volume" of the first entry named `name` in a manifest array, or 1.0.
double stored_volume(const fs::path& manifest, const std::string& name);
double stored_volume(const Json& list, const std::string& name);

// Writes dump_json(value) with try_write_file_atomic: a reader sees the old or the new file,
// never half of one, and a crash or a failed write leaves the old file. Returns false on
// failure; the temp file is gone then.
bool write_manifest(const fs::path& path, const Json& value) noexcept;

// Read-modify-write of a manifest array under the store's own lock, so two threads changing it
// lose nothing: `change` edits the list and says whether it changed it; only then is the file
// written. Returns what `change` returned.
template <typename Mutex, typename Change>
bool modify_manifest(Mutex& mutex, const fs::path& path, Change&& change) {
  const std::lock_guard lock(mutex);
  Json list = read_array(path);
  if (!change(list)) return false;
  write_manifest(path, list);
  return true;
}

// Runs `apply` on every entry named `name` under the store's lock; the file is written only
// when one matched. Returns whether one did.
template <typename Mutex, typename Apply>
bool set_on_named(Mutex& mutex, const fs::path& path, const std::string& name, Apply&& apply) {
  return modify_manifest(mutex, path, [&](Json& list) {
    bool matched = false;
    for (Json& entry : list) {
      if (!has_name(entry, name)) continue;
      apply(entry);
      matched = true;
    }
    return matched;
  });
}

// Every run of characters other than ASCII letters, digits, "_" and "-" becomes one "_"; "_" is
// stripped from both ends; an empty result becomes `fallback`.
std::string safe_stem(std::string_view name, std::string_view fallback);

// The first of stem, stem_1, stem_2, ... for which dir/(stem + suffix) does not exist. The file
// is created empty (exclusively) to reserve the name against a concurrent add; the caller fills
// it or removes it. Throws std::system_error when the folder is not writable.
std::string reserve_unique_stem(const fs::path& dir, const std::string& stem,
                                const std::string& suffix);

// A fresh hidden name in `dir` for a file being prepared before it replaces anything; it never
// matches a stem's file. Creates nothing.
fs::path staging_path(const fs::path& dir, const std::string& suffix);

// Moves a prepared file to dir/(stem + suffix) under the first free stem (reserve_unique_stem)
// and returns that stem. Throws std::system_error; the prepared file stays then.
std::string place_file(const fs::path& staged, const fs::path& dir, const std::string& stem,
                       const std::string& suffix);

// Removes every entry named `name` from the list and deletes the files its `keys` members name
// in `dir`. Returns how many entries went.
int drop_named(Json& list, const std::string& name, const fs::path& dir,
               std::initializer_list<const char*> keys);

// A stored gain: a JSON number clamped to 0.0..2.0; anything else (text, null, a list, a
// boolean, nothing) is 1.0.
double clamp_gain(const Json& value);
double clamp_gain(double value);

// The extension of a path in lower case, with its dot ("" when there is none).
std::string lower_extension(const fs::path& path);

// The folder `name` under the data folder, created on first use.
fs::path data_subdir(const std::string& name);

// The absolute, lexically normal form of a path (the path itself when it has no absolute form).
fs::path absolute_normal(const fs::path& path);

// Removes a file, ignoring every failure.
void remove_quietly(const fs::path& path) noexcept;

}  // namespace lirra::library
