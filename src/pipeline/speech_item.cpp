#include "pipeline/speech_item.h"

#include <algorithm>

namespace lirra {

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
