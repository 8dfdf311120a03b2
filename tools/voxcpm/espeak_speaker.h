#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace lirra::voxcpm {

// One espeak-ng voice setting.
struct VoiceSpec {
  std::string language = "en";  // "en" or "fi"
  std::string variant = "m1";   // espeak-ng variant: "m1".."m7", "f1".."f5"
  int pitch = 50;               // base pitch, 0..100
  int range = 50;               // pitch range, 0..100
  int rate = 170;               // words per minute
  std::string name() const { return language + "+" + variant; }
};

// espeak-ng in synchronous mode. The library keeps one global state, so every call goes through
// the one instance and its mutex (a process-wide lock).
class EspeakSpeaker {
 public:
  // Initialises espeak-ng on first use. Throws std::runtime_error when its data is missing.
  static EspeakSpeaker& instance();

  int sample_rate() const { return sample_rate_; }

  // The text (UTF-8) spoken with `voice`, as float samples at sample_rate(). Throws
  // std::runtime_error when the voice cannot be set or synthesis fails.
  std::vector<float> speak(const std::string& text, const VoiceSpec& voice);

 private:
  EspeakSpeaker();
  std::mutex mutex_;
  int sample_rate_ = 0;
};

}  // namespace lirra::voxcpm
