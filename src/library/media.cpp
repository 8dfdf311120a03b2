/*
 * Keeps the media library: files copied into the "media" data folder, each described by a
 * media.json row that holds its file, sound, position, size, duration and a video's probed natural
 * length. add_media copies the source to a staging name. Then, under modify_manifest, it replaces
 * any entry of the same name, carries that entry's settings over and places the file. list_media
 * turns rows into MediaEntry values and skips rows whose file is gone; as a side effect, it stores
 * video lengths not probed yet. The set_* functions each change one member through set_on_named,
 * and alerts find an entry by a name kept in settings.
 */
#include "library/media.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "library/manifest.h"
#include "store/settings.h"

namespace lirra::media {

namespace {

double round_to(double value, double scale) {
  // For example, 12.34567 at scale 1000 gives round(12345.67) / 1000 = 12.346.
  return std::round(value * scale) / scale;
}

double natural_length(const fs::path& file) {
  const auto seconds = probe_duration(file);
  // A failed probe, or a length of zero or less, is stored as 0.0, which readers take as unknown.
  return seconds && *seconds > 0.0 ? round_to(*seconds, 1000.0) : 0.0;
}

double read_natural(const Json& row) {
  const auto it = row.find("natural");
  if (it == row.end() || !it->is_number()) return 0.0;
  const double value = it->get<double>();
  // Hand-edited values are cleaned on read: a negative number, NaN or an infinity gives 0.
  return std::isfinite(value) ? std::max(0.0, value) : 0.0;
}

Json member_or_null(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it == row.end() ? Json() : *it;
}

bool needs_natural(const Json& row, const fs::path& dir) {
  // Any stored "natural" counts as done, even the 0 from a failed probe, so a video that cannot be
  // probed is not probed again on every listing.
  if (!row.is_object() || row.contains("natural")) return false;
  const std::string file = library::text_member(row, "file");
  return !file.empty() && kind_for(file) == "video" && is_file(dir / file);
}

// Probes every video row that has no stored length yet; true when one was filled.
bool fill_natural(Json& list, const fs::path& dir) {
  bool changed = false;
  for (Json& row : list) {
    if (!needs_natural(row, dir)) continue;
    row["natural"] = natural_length(dir / library::text_member(row, "file"));
    changed = true;
  }
  return changed;
}

std::optional<MediaEntry> resolve(const Json& row, const fs::path& dir) {
  if (!row.is_object()) return std::nullopt;
  const std::string file = library::text_member(row, "file");
  // A row whose file is missing from the folder is left out, rather than shown with a dead path.
  if (file.empty() || !is_file(dir / file)) return std::nullopt;
  MediaEntry entry;
  // A row without a text name is listed under its file name.
  entry.name = library::name_or(row, file);
  entry.path = library::absolute_normal(dir / file);
  entry.kind = kind_for(file);
  // Each member is cleaned again here, so a hand-edited manifest cannot give out-of-range values.
  entry.sound = settings::json_to_text(member_or_null(row, "sound"));
  entry.position = clean_position(member_or_null(row, "position"));
  entry.size = clamp_size(member_or_null(row, "size"));
  entry.duration = clamp_duration(member_or_null(row, "duration"));
  entry.natural = read_natural(row);
  return entry;
}

bool set_on_named(const std::string& name, const std::function<void(Json&)>& apply) {
  return library::set_on_named(manifest_path(), name, apply);
}

bool is_accepted_extension(const std::string& ext) {
  return std::find(MEDIA_EXTENSIONS.begin(), MEDIA_EXTENSIONS.end(), ext) != MEDIA_EXTENSIONS.end();
}

bool is_media_file(const std::string& name) {
  return is_accepted_extension(library::lower_extension(name));
}

library::StoreFiles store_files() {
  // Only "file" names a file. Folder files with an accepted media extension are the ones the tidy
  // sweep may delete.
  return {media_dir(), {"file"}, is_media_file};
}

}  // namespace

Json MediaEntry::to_json() const {
  Json out = Json::object();
  out["name"] = name;
  out["path"] = path.string();
  out["kind"] = kind;
  out["sound"] = sound;
  out["position"] = position;
  out["size"] = size;
  out["duration"] = duration;
  out["natural"] = natural;
  return out;
}

fs::path media_dir() {
  return library::data_subdir("media");
}

fs::path manifest_path() {
  return media_dir() / "media.json";
}

std::string kind_for(const fs::path& file) {
  const std::string ext = library::lower_extension(file);
  // Any extension other than .mp4 and .webm, in any case, counts as an image: "clip.WEBM" is a
  // video and "x.gif" is an image.
  return ext == ".mp4" || ext == ".webm" ? "video" : "image";
}

std::string clean_position(const Json& value) {
  if (!value.is_string()) return std::string(DEFAULT_POSITION);
  // Case and surrounding spaces are ignored. Text not in POSITIONS, and any non-text value, gives
  // DEFAULT_POSITION.
  const std::string position = trim_lower(value.get<std::string>());
  const bool known = std::find(POSITIONS.begin(), POSITIONS.end(), position) != POSITIONS.end();
  return known ? position : std::string(DEFAULT_POSITION);
}

int clamp_size(const Json& value) {
  const auto number = settings::json_to_number(value);
  if (!number || !std::isfinite(*number)) return DEFAULT_SIZE;
  // nearbyint rounds a half to the even neighbour in the default rounding mode.
  return static_cast<int>(std::clamp(std::nearbyint(*number), 5.0, 100.0));
}

double clamp_duration(const Json& value) {
  const auto number = settings::json_to_number(value);
  if (!number || std::isnan(*number)) return DEFAULT_IMAGE_DURATION;
  // Zero or a negative number gives AUTO_DURATION. Other values are kept within 0.5..60 and
  // rounded to hundredths: 0.2 gives 0.5 and 2.347 gives 2.35.
  if (*number <= 0.0) return AUTO_DURATION;
  return round_to(std::clamp(*number, 0.5, 60.0), 100.0);
}

std::vector<MediaEntry> list_media() {
  const fs::path dir = media_dir();
  Json list = library::read_array(manifest_path());
  // This unlocked check comes first, so a listing with nothing to probe takes no lock and writes
  // nothing.
  const bool pending = std::any_of(list.begin(), list.end(),
                                   [&](const Json& row) { return needs_natural(row, dir); });
  if (pending) {
    try {
      // Under the lock, the rows are filled from a fresh read, because another process may have
      // changed the file since the first read. The listing then shows that fresh copy.
      library::modify_manifest(manifest_path(), [&](Json& fresh) {
        const bool changed = fill_natural(fresh, dir);
        list = fresh;
        return changed;
      });
    } catch (const std::exception&) {
      fill_natural(list, dir);  // a listing still shows the lengths it could not store
    }
  }
  std::vector<MediaEntry> entries;
  for (const Json& row : list) {
    if (auto entry = resolve(row, dir)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<MediaEntry> get_media(const std::string& name) {
  // Each lookup lists the whole library, so it may probe and store lengths. With duplicate names,
  // the first listed entry wins.
  for (MediaEntry& entry : list_media()) {
    if (entry.name == name) return std::move(entry);
  }
  return std::nullopt;
}

std::optional<fs::path> path_for(const std::string& name) {
  const auto entry = get_media(name);
  if (!entry) return std::nullopt;
  return entry->path;
}

Json add_media(const std::string& name, const fs::path& src_path) {
  const std::string ext = library::lower_extension(src_path);
  // The extension, the file type and the size are all checked before anything is written, so a
  // refused source leaves the library as it was.
  if (!is_accepted_extension(ext)) {
    throw Error("unsupported media type '" + (ext.empty() ? std::string("?") : ext) +
                "' -- use a gif/apng/webp/png or mp4/webm");
  }
  library::require_source_file(src_path);
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(src_path, ec);
  if (ec) throw Error("cannot read media: " + ec.message());
  if (bytes > MAX_MEDIA_BYTES) throw Error("media file is too large");

  const fs::path dir = media_dir();
  // The copy goes to a hidden name first, so a file that cannot be copied leaves the alert it
  // would replace untouched.
  const FileRemover staged(library::staging_path(dir, ext));
  fs::copy_file(src_path, staged.path(), ec);
  if (ec) throw Error("cannot copy media: " + ec.message());

  const std::string kind = kind_for(staged.path());
  Json row = Json::object();
  row["name"] = name;
  row["file"] = "";
  // The slow probe runs on the staged copy before the lock is taken.
  row["natural"] = kind == "video" ? natural_length(staged.path()) : 0.0;
  const library::StoreFiles files = store_files();
  library::modify_manifest(
      manifest_path(),
      [&](Json& list) {
        std::optional<Json> previous;
        for (const Json& old : list) {
          if (library::has_name(old, name)) {
            previous = old;
            break;
          }
        }
        // The replaced entry's files become `own`. Replacing "Cheer", stored as "Cheer.gif", with
        // a new gif reuses "Cheer.gif". With a png instead, "Cheer.png" is reserved, and
        // "Cheer.gif" is deleted once the manifest is written.
        const auto own = library::drop_named(list, name, files);
        row["file"] =
            library::place_file(staged.path(), dir, library::safe_stem(name, "media"), ext, own) +
            ext;
        // A replaced entry keeps its sound, position, size and duration, each cleaned again; a new
        // entry gets the defaults.
        if (previous) {
          row["sound"] = settings::json_to_text(member_or_null(*previous, "sound"));
          row["position"] = clean_position(member_or_null(*previous, "position"));
          row["size"] = clamp_size(member_or_null(*previous, "size"));
          row["duration"] = clamp_duration(member_or_null(*previous, "duration"));
        } else {
          row["sound"] = "";
          row["position"] = std::string(DEFAULT_POSITION);
          row["size"] = DEFAULT_SIZE;
          row["duration"] = kind == "video" ? AUTO_DURATION : DEFAULT_IMAGE_DURATION;
        }
        // The row is added at the end, so a replaced entry moves to the last place in listings.
        list.push_back(row);
        return true;
      },
      &files);
  return row;
}

bool set_sound(const std::string& name, const std::string& sound) {
  // The sound text is stored as given. The result is false, and nothing is written, when no entry
  // has the name.
  return set_on_named(name, [&](Json& row) { row["sound"] = sound; });
}

bool set_position(const std::string& name, const std::string& position) {
  // An unknown position is stored as DEFAULT_POSITION, not refused.
  const std::string cleaned = clean_position(position);
  return set_on_named(name, [&](Json& row) { row["position"] = cleaned; });
}

bool set_size(const std::string& name, const Json& size) {
  const int clamped = clamp_size(size);
  return set_on_named(name, [&](Json& row) { row["size"] = clamped; });
}

bool set_duration(const std::string& name, const Json& duration) {
  const double clamped = clamp_duration(duration);
  return set_on_named(name, [&](Json& row) { row["duration"] = clamped; });
}

int remove_media(const std::string& name) {
  // Files of removed entries are deleted only after the manifest is written.
  return library::remove_named(manifest_path(), store_files(), name);
}

std::string alert_setting_key(const std::string& kind) {
  return "twitch_alert_media_" + kind;
}

std::string alert_name_for(const std::string& kind) {
  const auto entry = alert_for(kind);
  return entry ? entry->name : std::string();
}

std::optional<MediaEntry> alert_for(const std::string& kind) {
  const std::string name = settings::get_text(alert_setting_key(kind), "");
  // There is no alert when the setting is unset, nor when the named entry has gone.
  if (name.empty()) return std::nullopt;
  return get_media(name);
}

std::optional<double> parse_duration(const std::string& text) {
  std::string value = trim_lower(text);
  // Blank text, or any text containing "auto", gives 0.0, which clamp_duration turns into
  // AUTO_DURATION. Otherwise trailing "s" and spaces are dropped, so "3.5 s" parses as 3.5.
  if (value.empty() || value.find("auto") != std::string::npos) return 0.0;
  while (!value.empty() && (value.back() == 's' || value.back() == ' ')) value.pop_back();
  return parse_double(value);
}

}  // namespace lirra::media
