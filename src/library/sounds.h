#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

// The soundboard: loudness-normalised WAV copies in sounds/ of the data folder, listed by
// sounds.json. Every call reads the manifest afresh; changes hold the manifest's lock file (other
// processes wait too) and replace the manifest atomically. A change that cannot be stored throws
// lirra::Error.
namespace lirra::sounds {

namespace fs = std::filesystem;

struct SoundInfo {
  std::string name;
  fs::path path;        // absolute path of the WAV copy
  double volume = 1.0;  // clamped gain
};

// sounds/ under the data folder, created on first use.
fs::path sounds_dir();
fs::path manifest_path();

// The sounds whose WAV copy exists, in manifest order.
std::vector<SoundInfo> list_sounds();
std::optional<fs::path> path_for(const std::string& name);
// path_for and volume_for from one read of the manifest; nullopt when path_for has none.
std::optional<SoundInfo> find(const std::string& name);
// Clamped gain of the first manifest entry with this name (also when its file is gone); 1.0
// for an unknown name or no stored value.
double volume_for(const std::string& name);
// Stores the clamped gain on every entry with this name; false (nothing written) for an
// unknown name.
bool set_volume(const std::string& name, double volume);

// Adds or replaces a sound (decoded, normalised, stored as <stem>.wav) and returns its manifest
// entry. Throws lirra::Error with the decoding message when the clip cannot be read.
Json add_sound(const std::string& name, const fs::path& src_path);
// Removes every entry with this name and its file; returns how many entries went. The manifest
// is written also when none matched.
int remove_sound(const std::string& name);

// "twitch_notify_sound_<kind>".
std::string notify_setting_key(const std::string& kind);
// The kind's chosen notification sound, resolved against the current library; nullopt when
// none is chosen or the sound is gone.
std::optional<SoundInfo> notify_sound_for(const std::string& kind);

}  // namespace lirra::sounds
