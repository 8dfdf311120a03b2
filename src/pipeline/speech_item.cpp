#include "pipeline/speech_item.h"

#include <algorithm>

namespace lirra {

const char* source_name(ItemSource source) {
  switch (source) {
    case ItemSource::Typed:
      return "typed";
    case ItemSource::Twitch:
      return "twitch";
    case ItemSource::YouTube:
      return "youtube";
    case ItemSource::Reward:
      return "reward";
    case ItemSource::Bits:
      return "bits";
    case ItemSource::Test:
      return "test";
    case ItemSource::Lan:
      return "lan";
    case ItemSource::Hotkey:
      return "hotkey";
    case ItemSource::Api:
      return "api";
  }
  return "typed";
}

const char* source_label(ItemSource source) {
  switch (source) {
    case ItemSource::Typed:
      return "Typed";
    case ItemSource::Twitch:
      return "Twitch";
    case ItemSource::YouTube:
      return "YouTube";
    case ItemSource::Reward:
      return "Reward";
    case ItemSource::Bits:
      return "Bits";
    case ItemSource::Test:
      return "Test";
    case ItemSource::Lan:
      return "LAN";
    case ItemSource::Hotkey:
      return "Hotkey";
    case ItemSource::Api:
      return "API";
  }
  return "Typed";
}

double MediaAlert::display_duration() const {
  double seconds = MEDIA_DEFAULT_SECONDS;
  if (duration > 0) {
    seconds = duration;
  } else if (natural > 0) {
    seconds = natural;
  }
  return std::min(seconds, MEDIA_MAX_SECONDS);
}

SpeechItem SpeechItem::tts(std::string text, VoiceRef ref, double gain) {
  SpeechItem item;
  item.kind = ItemKind::Tts;
  item.text = std::move(text);
  item.ref = std::move(ref);
  item.gain = gain;
  return item;
}

SpeechItem SpeechItem::sound(std::filesystem::path path, double gain) {
  SpeechItem item;
  item.kind = ItemKind::Sound;
  item.name = path.stem().string();  // the library stores a sound under its name
  item.path = std::move(path);
  item.gain = gain;
  return item;
}

SpeechItem SpeechItem::media_alert(MediaAlert media,
                                   std::optional<std::filesystem::path> sound_path,
                                   double sound_gain) {
  SpeechItem item;
  item.kind = ItemKind::Media;
  item.media = std::move(media);
  item.sound_path = std::move(sound_path);
  item.sound_gain = sound_gain;
  return item;
}

}  // namespace lirra
