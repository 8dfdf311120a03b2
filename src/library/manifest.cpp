#include "library/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include "base/error.h"
#include "base/file_lock.h"
#include "base/files.h"
#include "base/text.h"
#include "store/paths.h"

namespace lirra::library {

namespace {

// Only ASCII letters, digits, "_" and "-" are kept; every other byte counts as a separator, and
// that includes each byte of a multi-byte UTF-8 character.
bool is_stem_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

Json read_array(const fs::path& path) {
  auto value = read_json_file(path);
  // A failed read, bad JSON and a non-array all give the same empty array, so this never reports a
  // broken file; changes read through read_for_change instead.
  if (!value || !value->is_array()) return Json::array();
  return std::move(*value);
}

bool write_manifest(const fs::path& path, const Json& value) noexcept {
  // Any exception from save_manifest becomes false.
  try {
    save_manifest(path, value);
    return true;
  } catch (...) {
    return false;
  }
}

void save_manifest(const fs::path& path, const Json& value) {
  try {
    write_file_atomic(path, dump_json(value));
  } catch (const std::system_error& e) {
    // The system error is rewrapped so that callers see one error type that names the file.
    throw Error("could not save " + path.filename().string() + ": " + e.code().message());
  }
  // Callers hold the store's lock: temp files of writers killed mid-write can go now.
  remove_abandoned_temps(path.has_parent_path() ? path.parent_path() : fs::path("."));
}

fs::path lock_path(const fs::path& file) {
  return fs::path(file.string() + ".lock");
}

std::optional<Json> read_for_change(const fs::path& path,
                                    const std::function<bool(const Json&)>& fits) {
  std::error_code error;
  const auto text = read_file(path, error);
  if (!text) {
    // A missing file is the normal first-run case and means starting from an empty list.
    if (error == std::errc::no_such_file_or_directory) return std::nullopt;
    const std::string message = "could not read " + path.filename().string() + ": " +
                                error.message() + "; it is left as it is";
    log_event_once("library", path.string() + ": " + message);
    throw Error(message);
  }
  auto value = parse_json(*text);
  // A value of the wrong shape is handled like unparseable text: it is discarded and kept as
  // ".bad".
  if (value && fits && !fits(*value)) value.reset();
  // An empty file gets no ".bad" copy because it holds nothing to lose. Any other copy must
  // succeed before nullopt is returned, because the caller is about to overwrite the file.
  if (!value && !text->empty()) {
    if (!try_write_file_atomic(fs::path(path.string() + ".bad"), *text)) {
      throw Error("could not keep a copy of the unreadable " + path.filename().string());
    }
  }
  return value;
}

std::set<std::string> named_files(const Json& list, const StoreFiles& files) {
  std::set<std::string> names;
  for (const Json& entry : list) {
    for (const std::string& key : files.keys) {
      const std::string file = text_member(entry, key.c_str());
      if (!file.empty()) names.insert(file);
    }
  }
  return names;
}

void commit_change(const StoreFiles& files, const std::set<std::string>& before,
                   const std::set<std::string>& after, bool tidy,
                   const std::function<void()>& write) {
  const auto remove_only_in = [&](const std::set<std::string>& these,
                                  const std::set<std::string>& kept) {
    for (const std::string& file : these) {
      // A file named both before and after is never touched, for example when the replacement kept
      // the same file name.
      if (!kept.count(file)) remove_quietly(files.dir / file);
    }
  };
  try {
    write();
  } catch (...) {
    // The write failed, so the old manifest still names the `before` files; only the files placed
    // for this change go.
    remove_only_in(after, before);
    throw;
  }
  // Files are deleted only once the new manifest is on disk, so a stored row never names a deleted
  // file.
  remove_only_in(before, after);
  remove_abandoned_temps(files.dir);
  if (!tidy) return;
  // Under the lock every file of the store is named by a row, so one that is not was placed or
  // left behind by a writer killed before it finished.
  std::error_code ec;
  for (fs::directory_iterator it(files.dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Hidden names are left to remove_abandoned_temps, and names that `owns` rejects are not the
    // store's files, so they stay.
    if (name.empty() || name.front() == '.' || after.count(name) || !files.owns(name)) continue;
    if (is_file(it->path())) remove_quietly(it->path());
  }
}

bool modify_manifest(const fs::path& path, const std::function<bool(Json&)>& change,
                     const StoreFiles* files) {
  // The lock is held until return, across the read, the edit, the write and the file cleanup.
  const FileLock lock(lock_path(path));
  const auto stored = read_for_change(path, [](const Json& value) { return value.is_array(); });
  const bool clean = stored.has_value();
  // Without a clean read, the change starts from an empty list; an unreadable original was already
  // kept as ".bad".
  Json list = clean ? *stored : Json::array();
  const std::set<std::string> before = files ? named_files(list, *files) : std::set<std::string>();
  const bool changed = change(list);
  if (!files) {
    if (changed) save_manifest(path, list);
    return changed;
  }
  const std::set<std::string> after = changed ? named_files(list, *files) : before;
  // This runs even when nothing changed, so the leftovers of killed writers are still cleared.
  commit_change(*files, before, after, clean, [&] {
    if (changed) save_manifest(path, list);
  });
  return changed;
}

int remove_named(const fs::path& path, const StoreFiles& files, const std::string& name) {
  int removed = 0;
  modify_manifest(
      path,
      [&](Json& list) {
        removed = drop_named(list, name);
        // Returning true always rewrites the manifest, even when no entry matched.
        return true;
      },
      &files);
  return removed;
}

bool set_on_named(const fs::path& path, const std::string& name,
                  const std::function<void(Json&)>& apply) {
  return modify_manifest(path, [&](Json& list) {
    bool matched = false;
    for (Json& entry : list) {
      if (!has_name(entry, name)) continue;
      apply(entry);
      matched = true;
    }
    return matched;
  });
}

std::string safe_stem(std::string_view name, std::string_view fallback) {
  std::string stem;
  bool in_run = false;
  // For example, "My Alert!!" becomes "My_Alert_" here and "My_Alert" after the trim; "***"
  // becomes "_" and so gives the fallback.
  for (const char ch : name) {
    if (is_stem_char(static_cast<unsigned char>(ch))) {
      stem.push_back(ch);
      in_run = false;
    } else if (!in_run) {
      stem.push_back('_');
      in_run = true;
    }
  }
  const size_t first = stem.find_first_not_of('_');
  if (first == std::string::npos) return std::string(fallback);
  const size_t last = stem.find_last_not_of('_');
  return stem.substr(first, last - first + 1);
}

std::string reserve_unique_stem(const fs::path& dir, const std::string& stem,
                                const std::string& suffix, const std::set<std::string>& own) {
  for (long long n = 0;; ++n) {
    const std::string candidate = n == 0 ? stem : stem + "_" + std::to_string(n);
    // The replaced entry's own file is returned without a reservation, because place_file will
    // rename over it.
    if (own.count(candidate + suffix)) return candidate;
    const fs::path file = dir / (candidate + suffix);
    // O_EXCL makes the check and the creation one step, so two processes cannot reserve the same
    // name.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only "already exists" moves on to the next number. Any other failure would repeat for every
    // candidate, so it throws.
    if (errno != EEXIST) {
      throw std::system_error(errno, std::generic_category(), "create " + file.string());
    }
  }
}

fs::path staging_path(const fs::path& dir, const std::string& suffix) {
  return unique_temp_name(dir, ".new-", suffix);
}

std::string place_file(const fs::path& staged, const fs::path& dir, const std::string& stem,
                       const std::string& suffix, const std::set<std::string>& own) {
  const std::string chosen = reserve_unique_stem(dir, stem, suffix, own);
  const fs::path target = dir / (chosen + suffix);
  std::error_code ec;
  fs::rename(staged, target, ec);
  if (ec) {
    // The empty placeholder is removed, but an own file is still named by the stored entry, so it
    // stays.
    if (!own.count(chosen + suffix)) remove_quietly(target);
    throw std::system_error(ec, "rename " + staged.string());
  }
  return chosen;
}

std::set<std::string> drop_named(Json& list, const std::string& name, const StoreFiles& files) {
  // The matching entries are copied out first, because the two-argument drop_named moves entries
  // out of the list.
  Json dropped = Json::array();
  for (const Json& entry : list) {
    if (has_name(entry, name)) dropped.push_back(entry);
  }
  drop_named(list, name);
  return named_files(dropped, files);
}

int drop_named(Json& list, const std::string& name) {
  const auto before = list.size();
  Json kept = Json::array();
  for (Json& entry : list) {
    if (!has_name(entry, name)) kept.push_back(std::move(entry));
  }
  list = std::move(kept);
  return static_cast<int>(before - list.size());
}

double clamp_gain(double value) {
  // NaN would pass through std::clamp unchanged, so it maps to 1.0 first. For example, 3.0 gives
  // 2.0 and -1.0 gives 0.0.
  if (std::isnan(value)) return 1.0;
  return std::clamp(value, 0.0, 2.0);
}

double clamp_gain(const Json& value) {
  if (!value.is_number()) return 1.0;
  return clamp_gain(value.get<double>());
}

void require_source_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A status error or a missing path returns quietly. Only an existing non-regular path, such as a
  // folder or a pipe, throws.
  if (ec || !fs::exists(status) || fs::is_regular_file(status)) return;
  throw Error(path.filename().string() + " is not a regular file");
}

std::string lower_extension(const fs::path& path) {
  // Only the last extension of the file name counts: "Clip.MP4" gives ".mp4" and "a.tar.GZ" gives
  // ".gz".
  return to_lower(path.filename().extension().string());
}

fs::path data_subdir(const std::string& name) {
  const fs::path dir = user_data_dir() / name;
  std::error_code ec;
  // A creation failure is ignored here; it shows up when a file in the folder is written.
  fs::create_directories(dir, ec);
  return dir;
}

fs::path absolute_normal(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  // When the absolute form fails, the relative path is only normalised, so "a/./b/../c" becomes
  // "a/c".
  return (ec ? path : abs).lexically_normal();
}

void remove_quietly(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove(path, ec);
}

bool has_name(const Json& entry, const std::string& name) {
  if (!entry.is_object()) return false;
  const auto it = entry.find("name");
  return it != entry.end() && it->is_string() && it->get<std::string>() == name;
}

std::string text_member(const Json& entry, const char* key) {
  if (!entry.is_object()) return {};
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string name_or(const Json& entry, const std::string& fallback) {
  if (!entry.is_object()) return fallback;
  const auto it = entry.find("name");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

double stored_volume(const fs::path& manifest, const std::string& name) {
  return stored_volume(read_array(manifest), name);
}

double stored_volume(const Json& list, const std::string& name) {
  for (const Json& entry : list) {
    // Only the first entry with the name counts.
    if (has_name(entry, name)) return clamp_gain(entry.value("volume", Json()));
  }
  return 1.0;
}

}  // namespace lirra::library
