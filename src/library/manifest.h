#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
// The same, throwing lirra::Error "could not save {file}: {reason}" on failure. Afterwards the
// temp files that ended writers left in the folder are removed (remove_abandoned_temps).
void save_manifest(const fs::path& path, const Json& value);

// The lock file beside a store file that every read-modify-write of it holds: "<file>.lock".
fs::path lock_path(const fs::path& file);

// The stored value as a change must start from: nullopt for no file, and for a file that is not
// JSON (or not what `fits` accepts), which is kept as "<file>.bad" first so that the write
// replacing it loses nothing. Throws lirra::Error (and logs it once) for a file that is there but
// cannot be read: a write built on that read would drop every entry.
std::optional<Json> read_for_change(const fs::path& path,
                                    const std::function<bool(const Json&)>& fits = nullptr);

// The files of a store's rows, in one folder.
struct StoreFiles {
  fs::path dir;
  std::vector<std::string> keys;               // row members that name a file in `dir`
  bool (*owns)(const std::string& file_name);  // the names in `dir` that are the store's files
};

// The names in files.dir that the rows of `list` name through files.keys.
std::set<std::string> named_files(const Json& list, const StoreFiles& files);

// Commits a change to a store whose rows name files (see modify_manifest): `write` saves the new
// manifest. After it, the files only `before` names are deleted; when it throws, the files only
// `after` names (placed for this change) are deleted instead and the error goes on. Then the
// leftovers of killed writers go: hidden temp files of ended processes and, when `tidy` (the
// manifest read cleanly), the store's own files that no row names. Runs under the store's lock.
void commit_change(const StoreFiles& files, const std::set<std::string>& before,
                   const std::set<std::string>& after, bool tidy,
                   const std::function<void()>& write);

// Read-modify-write of a manifest array, safe against other threads and other processes: both
// hold lock_path(path) through it. `change` edits the list and says whether it changed it; only
// then is the file written. A manifest that cannot be read or written throws lirra::Error and
// stays as it was; one that is not a JSON array starts afresh, kept as "<file>.bad". With `files`,
// the write goes through commit_change. Returns what `change` returned.
bool modify_manifest(const fs::path& path, const std::function<bool(Json&)>& change,
                     const StoreFiles* files = nullptr);

// Removes every entry named `name` and, once the manifest is written, their files. The manifest
// is written also when none matched. Returns how many entries went.
int remove_named(const fs::path& path, const StoreFiles& files, const std::string& name);

// Runs `apply` on every entry named `name`; the file is written only when one matched. Returns
// whether one did.
bool set_on_named(const fs::path& path, const std::string& name,
                  const std::function<void(Json&)>& apply);

// Every run of characters other than ASCII letters, digits, "_" and "-" becomes one "_"; "_" is
// stripped from both ends; an empty result becomes `fallback`.
std::string safe_stem(std::string_view name, std::string_view fallback);

// The first of stem, stem_1, stem_2, ... for which dir/(stem + suffix) does not exist or is one
// of `own` (the files of the entry being replaced). A free file is created empty (exclusively) to
// reserve the name; the caller fills it or removes it. Throws std::system_error when the folder
// is not writable.
std::string reserve_unique_stem(const fs::path& dir, const std::string& stem,
                                const std::string& suffix, const std::set<std::string>& own = {});

// A fresh hidden name in `dir` for a file being prepared before it replaces anything; it never
// matches a stem's file, and carries this process's id, so that a killed writer's leftover is
// removed by a later change (remove_abandoned_temps). Creates nothing.
fs::path staging_path(const fs::path& dir, const std::string& suffix);

// Moves a prepared file to dir/(stem + suffix) under the first free stem (reserve_unique_stem)
// and returns that stem. A file of `own` is replaced in one rename, so the entry that names it
// never names a missing file. Throws std::system_error; the prepared file stays then.
std::string place_file(const fs::path& staged, const fs::path& dir, const std::string& stem,
                       const std::string& suffix, const std::set<std::string>& own = {});

// Removes every entry named `name` from the list (its files go when the change is committed).
// Returns how many entries went.
int drop_named(Json& list, const std::string& name);
// The same, giving the names of the files those entries named (for place_file's `own`).
std::set<std::string> drop_named(Json& list, const std::string& name, const StoreFiles& files);

// A stored gain: a JSON number clamped to 0.0..2.0; anything else (text, null, a list, a
// boolean, nothing) is 1.0.
double clamp_gain(const Json& value);
double clamp_gain(double value);

// Refuses at once a source that exists but is not a regular file (a named pipe would block the
// copy or decode for ever): throws lirra::Error "{name} is not a regular file". A missing file
// is left to the reader, whose message names it.
void require_source_file(const fs::path& path);

// The extension of a path in lower case, with its dot ("" when there is none).
std::string lower_extension(const fs::path& path);

// The folder `name` under the data folder, created on first use.
fs::path data_subdir(const std::string& name);

// The absolute, lexically normal form of a path (the path itself when it has no absolute form).
fs::path absolute_normal(const fs::path& path);

// Removes a file, ignoring every failure.
void remove_quietly(const fs::path& path) noexcept;

}  // namespace lirra::library
