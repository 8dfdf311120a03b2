// voxcpm_make_presets DIR: writes the four preset voice clips (male1, male2, female1, female2
// .ref.wav) into DIR, each saying the preset transcript in its own voice, 48 kHz 16-bit mono,
// loudness-normalised like every library clip.

#include <iostream>
#include <string>

#include "audio/wav.h"
#include "espeak_speaker.h"
#include "pitch.h"
#include "resample.h"
#include "voice_choice.h"

namespace {

using lirra::voxcpm::VoiceSpec;

constexpr int OUTPUT_RATE = 48000;
constexpr const char* FINNISH_PART = "Moi kaikki! Tervetuloa striimiin.";
constexpr const char* ENGLISH_PART = "Hello everyone, welcome to the stream tonight.";

struct Preset {
  const char* name;
  bool female;
  const char* variant;
  int pitch;
};

// Pitches sit well inside their gender's band so that a clip used as a reference is cloned by a
// voice of the same gender.
constexpr Preset PRESETS[] = {
    {"male1", false, "m3", 30},
    {"male2", false, "m7", 62},
    {"female1", true, "f2", 40},
    {"female2", true, "f5", 72},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: voxcpm_make_presets DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  try {
    std::filesystem::create_directories(dir);
    auto& speaker = lirra::voxcpm::EspeakSpeaker::instance();
    for (const Preset& p : PRESETS) {
      VoiceSpec voice;
      voice.variant = p.variant;
      voice.pitch = p.pitch;
      voice.rate = 165;
      voice.language = "fi";
      const std::vector<float> fi = speaker.speak(FINNISH_PART, voice);
      voice.language = "en";
      const std::vector<float> en = speaker.speak(ENGLISH_PART, voice);
      const int rate = speaker.sample_rate();
      std::vector<float> joined(static_cast<size_t>(rate / 6), 0.0f);  // lead-in
      joined.insert(joined.end(), fi.begin(), fi.end());
      joined.insert(joined.end(), static_cast<size_t>(rate / 4), 0.0f);
      joined.insert(joined.end(), en.begin(), en.end());
      joined.insert(joined.end(), static_cast<size_t>(rate / 6), 0.0f);

      const auto f0 = lirra::voxcpm::median_pitch_hz(joined, rate);
      if (!f0 || (*f0 >= lirra::voxcpm::FEMALE_MIN_F0) != p.female) {
        std::cerr << "voxcpm_make_presets: " << p.name << " has median pitch " << (f0 ? *f0 : 0.0)
                  << " Hz, outside its gender's band\n";
        return 1;
      }
      const auto out = lirra::normalize(lirra::voxcpm::resample(joined, rate, OUTPUT_RATE));
      lirra::save_wav(dir / (std::string(p.name) + ".ref.wav"), out, OUTPUT_RATE);
    }
  } catch (const std::exception& e) {
    std::cerr << "voxcpm_make_presets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
