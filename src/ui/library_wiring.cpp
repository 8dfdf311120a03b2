#include "ui/library_wiring.h"

#include "base/error.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/voices.h"

namespace lirra {

std::vector<std::string> voice_names() {
  std::vector<std::string> names;
  for (const auto& voice : voices::list_voices()) names.push_back(voice.name);
  return names;
}

std::vector<std::string> sound_names() {
  std::vector<std::string> names;
  for (const auto& sound : sounds::list_sounds()) names.push_back(sound.name);
  return names;
}

std::vector<std::string> media_names() {
  std::vector<std::string> names;
  for (const auto& entry : media::list_media()) names.push_back(entry.name);
  return names;
}

LibraryCallbacks make_library_callbacks(std::function<void(const std::string&)> test_action,
                                        std::function<void()> on_change) {
  LibraryCallbacks cb;
  cb.list_voices = voice_names;
  cb.add_voice = [](const std::string& name, const std::filesystem::path& src) {
    voices::add_voice(name, src, voices::DEFAULT_MAX_SECONDS);
  };
  cb.remove_voice = [](const std::string& name) { voices::remove_voice(name); };
  cb.voice_volume = [](const std::string& name) { return voices::volume_for(name); };
  cb.set_voice_volume = [](const std::string& name, double gain) {
    voices::set_volume(name, gain);
  };
  cb.voice_transcript = [](const std::string& name) {
    return voices::transcript_for(name).value_or("");
  };
  cb.set_voice_transcript = [](const std::string& name, const std::string& text) {
    if (!voices::set_transcript(name, text)) throw Error("no saved voice named " + name);
  };

  cb.list_sounds = sound_names;
  cb.add_sound = [](const std::string& name, const std::filesystem::path& src) {
    sounds::add_sound(name, src);
  };
  cb.remove_sound = [](const std::string& name) { sounds::remove_sound(name); };
  cb.sound_volume = [](const std::string& name) { return sounds::volume_for(name); };
  cb.set_sound_volume = [](const std::string& name, double gain) {
    sounds::set_volume(name, gain);
  };

  cb.list_media = [] {
    std::vector<MediaItem> items;
    for (const auto& entry : media::list_media()) {
      items.push_back(
          {entry.name, entry.kind, entry.position, entry.size, entry.duration, entry.sound});
    }
    return items;
  };
  cb.add_media = [](const std::string& name, const std::filesystem::path& src) {
    media::add_media(name, src);
  };
  cb.remove_media = [](const std::string& name) { media::remove_media(name); };
  cb.set_media_position = [](const std::string& name, const std::string& position) {
    media::set_position(name, position);
  };
  cb.set_media_size = [](const std::string& name, int size) { media::set_size(name, size); };
  cb.set_media_duration = [](const std::string& name, double seconds) {
    media::set_duration(name, seconds);
  };
  cb.set_media_sound = [](const std::string& name, const std::string& sound) {
    media::set_sound(name, sound);
  };

  cb.test_action = std::move(test_action);
  cb.on_change = std::move(on_change);
  return cb;
}

}  // namespace lirra
