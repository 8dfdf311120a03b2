#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

// The voice library: four built-in presets shipped with the application and the user's cloned
// voices in voices/ of the data folder (voices.json, <stem>.orig<ext>, <stem>.ref.wav). Every
// call reads the files afresh. Changes hold the manifest's lock file (so other processes wait too)
// and replace the manifest atomically; readers take no lock.
namespace lirra::voices {

namespace fs = std::filesystem;

struct Preset {
  const char* name;
  const char* file;
};

inline constexpr std::array<Preset, 4> PRESETS{{{"Male 1", "male1.ref.wav"},
                                                {"Male 2", "male2.ref.wav"},
                                                {"Female 1", "female1.ref.wav"},
                                                {"Female 2", "female2.ref.wav"}}};
inline constexpr const char* DEFAULT_PRESET = "Female 1";
// What every preset clip says.
inline constexpr const char* PRESET_TRANSCRIPT =
    "Moi kaikki! Tervetuloa striimiin. Hello everyone, welcome to the stream tonight.";
inline constexpr double DEFAULT_MAX_SECONDS = 10.0;

// One cloned voice as listed.
struct VoiceInfo {
  std::string name;
  fs::path ref;            // absolute path of the processed reference
  double volume = 1.0;     // clamped gain
  std::string transcript;  // "" when unknown
};

// voices/ under the data folder, created on first use.
fs::path voices_dir();
fs::path manifest_path();

// Presets whose clip is present, in table order.
std::vector<std::string> preset_names();
// Absolute path of a preset's clip (first shipped data folder that has it); nullopt for an
// absent or unknown preset.
std::optional<fs::path> preset_ref(const std::string& name);
// "Female 1", else the first present preset, else nullopt (no reference: a random speaker).
std::optional<fs::path> default_preset_ref();
// The preset transcript when the path is one of the present presets' clips.
std::optional<std::string> preset_transcript(const fs::path& ref_path);

// The clones whose reference file exists, in manifest order.
std::vector<VoiceInfo> list_voices();
// The reference of the first listed clone with exactly this name; presets are not searched.
std::optional<fs::path> ref_for(const std::string& name);
// Clamped gain of the first manifest entry with this name (also when its file is gone); 1.0
// for an unknown name or no stored value.
double volume_for(const std::string& name);
// Stores the clamped gain on every entry with this name. False (and nothing written) when no
// entry has it.
bool set_volume(const std::string& name, double volume);

// Adds or replaces a clone: copies the source, builds the reference (at most max_seconds) and
// appends the entry, which it returns. Throws lirra::Error with the decoding message when the
// clip cannot be read; nothing is added then.
Json add_voice(const std::string& name, const fs::path& src_path,
               double max_seconds = DEFAULT_MAX_SECONDS,
               const std::optional<std::string>& transcript = std::nullopt);
// Removes every entry with this name and its files. Returns how many entries went.
int remove_voice(const std::string& name);

// What a reference clip says: the preset transcript for a preset clip, a clone's stored
// transcript, else nullopt.
std::optional<std::string> voice_transcript(const fs::path& ref_path);
// The stored transcript of the first clone with exactly this name ("" when unknown); nullopt when
// no clone has the name.
std::optional<std::string> transcript_for(const std::string& name);
// Stores what a clone's clip says (trimmed) on every entry with this name and marks it as the
// user's ("transcript_edited"). False, with nothing written, when no entry has the name; a text
// equal to the stored one writes nothing.
bool set_transcript(const std::string& name, const std::string& text);
// A clone's transcript when the user set it (nullopt for presets, clones whose transcript came
// from speech recognition, and an empty one). A voice registered with the resident server under
// another transcript must be registered again, so this goes into its voice id and cache key.
std::optional<std::string> edited_transcript(const fs::path& ref_path);
// Transcribes every clone without a transcript (speech recognition runs outside the lock).
// Returns how many were filled; 0 at once when speech recognition is not available.
int backfill_transcripts();

}  // namespace lirra::voices
