/*
 * Keeps the soundboard's manifest and its WAV files in step. Reads go through resolve, which keeps
 * only object rows whose file exists under sounds_dir and gives each its name, path and clamped
 * gain. Changes go through the library helpers that rewrite the manifest. add_sound first decodes
 * the source into a staged file, then, inside modify_manifest, drops the rows with the same name
 * and places the staged file. Notification sounds are looked up by the name stored in settings and
 * resolved through find.
 */
#include "library/sounds.h"

#include "audio/decode.h"
#include "base/files.h"
#include "library/manifest.h"
#include "store/settings.h"

namespace lirra::sounds {

namespace {

bool is_sound_file(const std::string& name) {
  return library::lower_extension(name) == ".wav";
}

library::StoreFiles store_files() {
  // Bundles sounds_dir, the "file" member and the .wav filter for the library helpers that remove
  // and replace rows.
  return {sounds_dir(), {"file"}, is_sound_file};
}

// A row whose WAV copy exists, with its own gain.
std::optional<SoundInfo> resolve(const Json& entry, const fs::path& dir) {
  if (!entry.is_object()) return std::nullopt;
  const std::string file = library::text_member(entry, "file");
  // Rows without a file name, or whose file is gone, are skipped, so listings follow manifest
  // order without them.
  if (file.empty() || !is_file(dir / file)) return std::nullopt;
  return SoundInfo{library::name_or(entry, file), library::absolute_normal(dir / file),
                   library::clamp_gain(entry.value("volume", Json()))};
}

}  // namespace

fs::path sounds_dir() {
  return library::data_subdir("sounds");
}

fs::path manifest_path() {
  return sounds_dir() / "sounds.json";
}

std::vector<SoundInfo> list_sounds() {
  const fs::path dir = sounds_dir();
  std::vector<SoundInfo> sounds;
  for (const Json& entry : library::read_array(manifest_path())) {
    if (auto sound = resolve(entry, dir)) sounds.push_back(std::move(*sound));
  }
  return sounds;
}

std::optional<fs::path> path_for(const std::string& name) {
  // Every sound is listed, so a repeated name resolves to its first row whose file exists.
  for (const SoundInfo& sound : list_sounds()) {
    if (sound.name == name) return sound.path;
  }
  return std::nullopt;
}

std::optional<SoundInfo> find(const std::string& name) {
  const fs::path dir = sounds_dir();
  const Json list = library::read_array(manifest_path());
  for (const Json& entry : list) {
    auto sound = resolve(entry, dir);
    if (!sound || sound->name != name) continue;
    // The gain is taken from the same list as volume_for reads it, so find agrees with volume_for
    // even when an earlier row of this name has lost its file.
    sound->volume = library::stored_volume(list, name);  // as volume_for reads it
    return sound;
  }
  return std::nullopt;
}

double volume_for(const std::string& name) {
  return library::stored_volume(manifest_path(), name);
}

bool set_volume(const std::string& name, double volume) {
  // The gain is clamped once, before the lambda, so every matching row stores the same value.
  const double gain = library::clamp_gain(volume);
  return library::set_on_named(manifest_path(), name, [&](Json& entry) { entry["volume"] = gain; });
}

int remove_sound(const std::string& name) {
  return library::remove_named(manifest_path(), store_files(), name);
}

Json add_sound(const std::string& name, const fs::path& src_path) {
  library::require_source_file(src_path);
  const fs::path dir = sounds_dir();
  // The slow decode goes to a hidden name outside the lock, so a clip that cannot be read leaves
  // the sound it would replace untouched.
  const FileRemover staged(library::staging_path(dir, ".wav"));
  prepare_sound(src_path, staged.path());
  Json entry = Json::object();
  entry["name"] = name;
  // This is a placeholder: the lambda captures entry by reference and sets the real file name once
  // the file is placed.
  entry["file"] = "";
  const library::StoreFiles files = store_files();
  library::modify_manifest(
      manifest_path(),
      [&](Json& list) {
        const auto own = library::drop_named(list, name, files);
        entry["file"] = library::place_file(staged.path(), dir, library::safe_stem(name, "sound"),
                                            ".wav", own) +
                        ".wav";
        // The new row is appended after the old rows are dropped, so a replaced sound moves to the
        // end of the list.
        list.push_back(entry);
        return true;
      },
      &files);
  return entry;
}

std::string notify_setting_key(const std::string& kind) {
  return "twitch_notify_sound_" + kind;
}

std::optional<SoundInfo> notify_sound_for(const std::string& kind) {
  const std::string name = settings::get_text(notify_setting_key(kind), "");
  // An unset or empty setting means no sound is chosen; find then gives nullopt when the named
  // sound is gone.
  if (name.empty()) return std::nullopt;
  return find(name);
}

}  // namespace lirra::sounds
