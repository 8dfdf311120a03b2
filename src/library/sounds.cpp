#include "library/sounds.h"

#include <mutex>

#include "audio/decode.h"
#include "base/files.h"
#include "core/settings.h"
#include "library/manifest.h"

namespace lirra::sounds {

namespace {

// The process-wide lock of the sound manifest.
std::mutex& manifest_mutex() {
  static std::mutex m;
  return m;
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
    if (!entry.is_object()) continue;
    const std::string file = library::text_member(entry, "file");
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(dir / file, ec)) continue;
    const auto name = entry.find("name");
    sounds.push_back({name != entry.end() && name->is_string() ? name->get<std::string>() : file,
                      fs::absolute(dir / file, ec).lexically_normal(),
                      library::clamp_gain(entry.value("volume", Json()))});
  }
  return sounds;
}

std::optional<fs::path> path_for(const std::string& name) {
  for (const SoundInfo& sound : list_sounds()) {
    if (sound.name == name) return sound.path;
  }
  return std::nullopt;
}

double volume_for(const std::string& name) {
  return library::stored_volume(manifest_path(), name);
}

bool set_volume(const std::string& name, double volume) {
  const double gain = library::clamp_gain(volume);
  bool matched = false;
  library::modify_manifest(manifest_mutex(), manifest_path(), [&](Json& list) {
    for (Json& entry : list) {
      if (!library::has_name(entry, name)) continue;
      entry["volume"] = gain;
      matched = true;
    }
    return matched;
  });
  return matched;
}

int remove_sound(const std::string& name) {
  const fs::path dir = sounds_dir();
  int removed = 0;
  library::modify_manifest(manifest_mutex(), manifest_path(), [&](Json& list) {
    removed = library::drop_named(list, name, dir, {"file"});
    return true;  // written also when nothing matched
  });
  return removed;
}

Json add_sound(const std::string& name, const fs::path& src_path) {
  const fs::path dir = sounds_dir();
  // The slow decode goes to a hidden name outside the lock, so a clip that cannot be read leaves
  // the sound it would replace untouched.
  const FileRemover staged(library::staging_path(dir, ".wav"));
  prepare_sound(src_path, staged.path());
  Json entry = Json::object();
  entry["name"] = name;
  entry["file"] = "";
  library::modify_manifest(manifest_mutex(), manifest_path(), [&](Json& list) {
    library::drop_named(list, name, dir, {"file"});
    entry["file"] =
        library::place_file(staged.path(), dir, library::safe_stem(name, "sound"), ".wav") + ".wav";
    list.push_back(entry);
    return true;
  });
  return entry;
}

std::string notify_setting_key(const std::string& kind) {
  return "twitch_notify_sound_" + kind;
}

std::optional<SoundInfo> notify_sound_for(const std::string& kind) {
  const std::string name = settings::get_text(notify_setting_key(kind), "");
  if (name.empty()) return std::nullopt;
  const auto path = path_for(name);
  if (!path) return std::nullopt;
  return SoundInfo{name, *path, volume_for(name)};
}

}  // namespace lirra::sounds
