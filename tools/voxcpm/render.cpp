/*
 * Speaks a line with the shared espeak-ng speaker and converts it from that speaker's rate to
 * OUTPUT_RATE.
 */
#include "render.h"

#include "resample.h"

namespace lirra::voxcpm {

std::vector<float> render_line(const std::string& text, const VoiceSpec& voice) {
  auto& speaker = EspeakSpeaker::instance();
  const std::vector<float> samples = speaker.speak(text, voice);
  return resample(samples, speaker.sample_rate(), OUTPUT_RATE);
}

}  // namespace lirra::voxcpm
