#include "library/voices.h"

#include <system_error>

#include "audio/decode.h"
#include "base/files.h"
#include "base/text.h"
#include "library/manifest.h"
#include "store/paths.h"
#include "synthesis/asr.h"

namespace lirra::voices {

namespace {

// A reference "<stem>.ref.wav" or a kept source "<stem>.orig<ext>".
bool is_voice_file(const std::string& name) {
  return name.size() > 8 && (name.ends_with(".ref.wav") || name.find(".orig") != std::string::npos);
}

library::StoreFiles store_files() {
  return {voices_dir(), {"orig", "ref"}, is_voice_file};
}

constexpr const char* EDITED_KEY = "transcript_edited";

std::string trimmed_transcript(const Json& entry) {
  return trim(library::text_member(entry, "transcript"));
}

// The manifest entry whose ref file is this clip, or nullopt.
std::optional<Json> entry_for_ref(const fs::path& ref_path) {
  if (ref_path.empty()) return std::nullopt;
  const fs::path wanted = library::absolute_normal(ref_path);
  const fs::path dir = voices_dir();
  for (const Json& entry : library::read_array(manifest_path())) {
    if (!entry.is_object()) continue;
    const std::string ref = library::text_member(entry, "ref");
    if (!ref.empty() && library::absolute_normal(dir / ref) == wanted) return entry;
  }
  return std::nullopt;
}

}  // namespace

fs::path voices_dir() {
  return library::data_subdir("voices");
}

fs::path manifest_path() {
  return voices_dir() / "voices.json";
}

std::optional<fs::path> preset_ref(const std::string& name) {
  for (const Preset& preset : PRESETS) {
    if (name != preset.name) continue;
    for (const fs::path& root : shipped_data_dirs()) {
      const fs::path clip = root / "assets" / "voices" / preset.file;
      if (is_file(clip)) return library::absolute_normal(clip);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> preset_names() {
  std::vector<std::string> names;
  for (const Preset& preset : PRESETS) {
    if (preset_ref(preset.name)) names.emplace_back(preset.name);
  }
  return names;
}

std::optional<fs::path> default_preset_ref() {
  if (auto ref = preset_ref(DEFAULT_PRESET)) return ref;
  for (const Preset& preset : PRESETS) {
    if (auto ref = preset_ref(preset.name)) return ref;
  }
  return std::nullopt;
}

std::optional<std::string> preset_transcript(const fs::path& ref_path) {
  if (ref_path.empty()) return std::nullopt;
  const fs::path wanted = library::absolute_normal(ref_path);
  for (const Preset& preset : PRESETS) {
    const auto ref = preset_ref(preset.name);
    if (ref && *ref == wanted) return std::string(PRESET_TRANSCRIPT);
  }
  return std::nullopt;
}

std::vector<VoiceInfo> list_voices() {
  const fs::path dir = voices_dir();
  std::vector<VoiceInfo> voices;
  for (const Json& entry : library::read_array(manifest_path())) {
    if (!entry.is_object()) continue;
    const std::string ref = library::text_member(entry, "ref");
    if (ref.empty() || !is_file(dir / ref)) continue;
    voices.push_back({library::name_or(entry, ref), library::absolute_normal(dir / ref),
                      library::clamp_gain(entry.value("volume", Json())),
                      trimmed_transcript(entry)});
  }
  return voices;
}

std::optional<fs::path> ref_for(const std::string& name) {
  for (const VoiceInfo& voice : list_voices()) {
    if (voice.name == name) return voice.ref;
  }
  return std::nullopt;
}

double volume_for(const std::string& name) {
  return library::stored_volume(manifest_path(), name);
}

bool set_volume(const std::string& name, double volume) {
  const double gain = library::clamp_gain(volume);
  return library::set_on_named(manifest_path(), name, [&](Json& entry) { entry["volume"] = gain; });
}

int remove_voice(const std::string& name) {
  const library::StoreFiles files = store_files();
  int removed = 0;
  library::modify_manifest(
      manifest_path(),
      [&](Json& list) {
        removed = library::drop_named(list, name);
        return removed > 0;
      },
      &files);
  return removed;
}

Json add_voice(const std::string& name, const fs::path& src_path, double max_seconds,
               const std::optional<std::string>& transcript) {
  library::require_source_file(src_path);
  const fs::path dir = voices_dir();
  std::string ext = library::lower_extension(src_path);
  if (ext.empty()) ext = ".wav";
  // The copy and the slow decode go to hidden names outside the lock, so a clip that cannot be
  // read leaves the voice it would replace untouched.
  const FileRemover staged_orig(library::staging_path(dir, ".orig" + ext));
  const FileRemover staged_ref(library::staging_path(dir, ".ref.wav"));
  std::error_code ec;
  fs::copy_file(src_path, staged_orig.path(), ec);
  const bool have_orig = !ec;
  prepare_reference(src_path, staged_ref.path(), max_seconds);

  Json entry = Json::object();
  entry["name"] = name;
  entry["orig"] = nullptr;
  entry["ref"] = "";
  entry["transcript"] = transcript ? trim(*transcript) : std::string();
  const library::StoreFiles files = store_files();
  library::modify_manifest(
      manifest_path(),
      [&](Json& list) {
        const auto own = library::drop_named(list, name, files);
        const std::string stem = library::place_file(
            staged_ref.path(), dir, library::safe_stem(name, "voice"), ".ref.wav", own);
        entry["ref"] = stem + ".ref.wav";
        if (have_orig) {
          const std::string orig = stem + ".orig" + ext;
          std::error_code moved;
          fs::rename(staged_orig.path(), dir / orig, moved);
          if (!moved) entry["orig"] = orig;
        }
        list.push_back(entry);
        return true;
      },
      &files);
  return entry;
}

std::optional<std::string> voice_transcript(const fs::path& ref_path) {
  if (auto preset = preset_transcript(ref_path)) return preset;
  const auto entry = entry_for_ref(ref_path);
  if (!entry) return std::nullopt;
  std::string text = trimmed_transcript(*entry);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> transcript_for(const std::string& name) {
  for (const Json& entry : library::read_array(manifest_path())) {
    if (entry.is_object() && library::has_name(entry, name)) return trimmed_transcript(entry);
  }
  return std::nullopt;
}

bool set_transcript(const std::string& name, const std::string& text) {
  const std::string wanted = trim(text);
  bool known = false;
  library::modify_manifest(manifest_path(), [&](Json& list) {
    bool changed = false;
    for (Json& entry : list) {
      if (!entry.is_object() || !library::has_name(entry, name)) continue;
      known = true;
      if (trimmed_transcript(entry) == wanted) continue;
      entry["transcript"] = wanted;
      entry[EDITED_KEY] = true;
      changed = true;
    }
    return changed;
  });
  return known;
}

std::optional<std::string> edited_transcript(const fs::path& ref_path) {
  const auto entry = entry_for_ref(ref_path);
  if (!entry || entry->value(EDITED_KEY, Json(false)) != Json(true)) return std::nullopt;
  std::string text = trimmed_transcript(*entry);
  if (text.empty()) return std::nullopt;
  return text;
}

int backfill_transcripts() {
  if (!asr::available()) return 0;
  const fs::path dir = voices_dir();
  std::vector<std::string> pending;
  for (const Json& entry : library::read_array(manifest_path())) {
    if (!entry.is_object()) continue;
    const std::string ref = library::text_member(entry, "ref");
    if (!ref.empty() && trimmed_transcript(entry).empty() && is_file(dir / ref)) {
      pending.push_back(ref);
    }
  }
  int filled = 0;
  for (const std::string& ref : pending) {
    const auto heard = asr::transcribe(dir / ref);
    const std::string text = heard ? trim(*heard) : std::string();
    if (text.empty()) continue;
    library::modify_manifest(manifest_path(), [&](Json& list) {
      for (Json& entry : list) {
        if (entry.is_object() && library::text_member(entry, "ref") == ref &&
            trimmed_transcript(entry).empty()) {
          entry["transcript"] = text;
          return true;
        }
      }
      return false;
    });
    ++filled;
  }
  return filled;
}

}  // namespace lirra::voices
