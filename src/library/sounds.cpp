#include "library/sounds.h"

#include <mutex>

#include "audio/decode.h"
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
    Json kept = Json::array();
    for (Json& entry : list) {
      if (!library::has_name(entry, name)) {
        kept.push_back(std::move(entry));
        continue;
      }
      const std::string file = library::text_member(entry, "file");
      if (!file.empty()) library::remove_quietly(dir / file);
      ++removed;
    }
    list = std::move(kept);
    return true;  // written also when nothing matched
  });
  return removed;
}

Json add_sound(const std::string& name, const fs::path& src_path) {
  remove_sound(name);
  const fs::path dir = sounds_dir();
  const std::string stem =
      library::reserve_unique_stem(dir, library::safe_stem(name, "sound"), ".wav");
  const std::string file = stem + ".wav";
  try {
    prepare_sound(src_path, dir / file);  // the slow decode runs outside the lock
  } catch (...) {
    library::remove_quietly(dir / file);
    throw;
  }
  Json entry = Json::object();
  entry["name"] = name;
  entry["file"] = file;
  library::modify_manifest(manifest_mutex(), manifest_path(), [&](Json& list) {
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
