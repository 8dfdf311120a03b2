// voxcpm_make_presets DIR: writes the four preset voice clips (male1, male2, female1, female2
// .ref.wav) into DIR, each saying the preset transcript in its own voice, 48 kHz 16-bit mono,
// loudness-normalised like every library clip.

#include <iostream>
#include <string>
#include <string_view>

#include "audio/wav.h"
#include "espeak_speaker.h"
#include "library/voices.h"
#include "pitch.h"
#include "resample.h"
#include "voice_choice.h"

namespace {

using lirra::voxcpm::VoiceSpec;

constexpr int OUTPUT_RATE = 48000;
// The transcript in its two languages, each spoken by its own voice.
constexpr std::string_view FINNISH_PART = "Moi kaikki! Tervetuloa striimiin.";
constexpr std::string_view ENGLISH_PART = "Hello everyone, welcome to the stream tonight.";
constexpr std::string_view TRANSCRIPT = lirra::voices::PRESET_TRANSCRIPT;
static_assert(TRANSCRIPT.size() == FINNISH_PART.size() + 1 + ENGLISH_PART.size() &&
                  TRANSCRIPT.starts_with(FINNISH_PART) && TRANSCRIPT[FINNISH_PART.size()] == ' ' &&
                  TRANSCRIPT.ends_with(ENGLISH_PART),
              "the preset clips must say the preset transcript");

struct Preset {
  const char* file;
  bool female;
  const char* variant;
  int pitch;
};

// Pitches sit well inside their gender's band so that a clip used as a reference is cloned by a
// voice of the same gender.
constexpr Preset PRESETS[] = {
    {lirra::voices::PRESETS[0].file, false, "m3", 30},  // Male 1
    {lirra::voices::PRESETS[1].file, false, "m7", 62},  // Male 2
    {lirra::voices::PRESETS[2].file, true, "f2", 40},   // Female 1
    {lirra::voices::PRESETS[3].file, true, "f5", 72},   // Female 2
};
static_assert(std::size(PRESETS) == lirra::voices::PRESETS.size());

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
      const std::vector<float> fi = speaker.speak(std::string(FINNISH_PART), voice);
      voice.language = "en";
      const std::vector<float> en = speaker.speak(std::string(ENGLISH_PART), voice);
      const int rate = speaker.sample_rate();
      std::vector<float> joined(static_cast<size_t>(rate / 6), 0.0f);  // lead-in
      joined.insert(joined.end(), fi.begin(), fi.end());
      joined.insert(joined.end(), static_cast<size_t>(rate / 4), 0.0f);
      joined.insert(joined.end(), en.begin(), en.end());
      joined.insert(joined.end(), static_cast<size_t>(rate / 6), 0.0f);

      const auto f0 = lirra::voxcpm::median_pitch_hz(joined, rate);
      if (!f0 || (*f0 >= lirra::voxcpm::FEMALE_MIN_F0) != p.female) {
        std::cerr << "voxcpm_make_presets: " << p.file << " has median pitch " << (f0 ? *f0 : 0.0)
                  << " Hz, outside its gender's band\n";
        return 1;
      }
      const auto out = lirra::normalize(lirra::voxcpm::resample(joined, rate, OUTPUT_RATE));
      lirra::save_wav(dir / p.file, out, OUTPUT_RATE);
    }
  } catch (const std::exception& e) {
    std::cerr << "voxcpm_make_presets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
