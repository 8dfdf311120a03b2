#include "espeak_speaker.h"

#include <espeak-ng/speak_lib.h>

#include <stdexcept>

namespace lirra::voxcpm {

namespace {

int collect(short* wav, int count, espeak_EVENT* events) {
  if (wav != nullptr && count > 0 && events != nullptr) {
    auto* out = static_cast<std::vector<float>*>(events->user_data);
    for (int i = 0; i < count; ++i) out->push_back(static_cast<float>(wav[i]) / 32768.0f);
  }
  return 0;  // keep going
}

}  // namespace

EspeakSpeaker& EspeakSpeaker::instance() {
  static EspeakSpeaker speaker;
  return speaker;
}

EspeakSpeaker::EspeakSpeaker() {
  sample_rate_ =
      espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (sample_rate_ <= 0)
    throw std::runtime_error("espeak-ng could not start (is espeak-ng-data installed?)");
  espeak_SetSynthCallback(collect);
}

std::vector<float> EspeakSpeaker::speak(const std::string& text, const VoiceSpec& voice) {
  const std::lock_guard lock(mutex_);
  if (espeak_SetVoiceByName(voice.name().c_str()) != EE_OK) {
    throw std::runtime_error("espeak-ng has no voice " + voice.name());
  }
  espeak_SetParameter(espeakRATE, voice.rate, 0);
  espeak_SetParameter(espeakPITCH, voice.pitch, 0);
  espeak_SetParameter(espeakRANGE, voice.range, 0);
  std::vector<float> samples;
  const espeak_ERROR rc = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                       espeakCHARS_UTF8, nullptr, &samples);
  if (rc != EE_OK) throw std::runtime_error("espeak-ng synthesis failed");
  return samples;
}

}  // namespace lirra::voxcpm
