#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "espeak_speaker.h"
#include "reference_audio.h"

// How the stand-in turns a reference clip (or none) into an espeak-ng voice.
namespace lirra::voxcpm {

// Median pitch at or above this is spoken by a female variant.
inline constexpr double FEMALE_MIN_F0 = 155.0;

// "fi" when the text holds a Finnish letter (ä, ö, å in either case), else "en".
std::string language_for_text(std::string_view text);

// The voice that clones a reference of this median pitch. `fingerprint` (a hash of the clip's
// bytes) picks the variant, rate and range, so different clips sound different and the same
// clip always sounds the same.
VoiceSpec voice_for_reference(double median_f0, std::uint64_t fingerprint,
                              const std::string& language);

// The pitch a clone of `ref` is built on: the clip's median pitch, or for a clip without
// measurable speech a fixed pitch that its bytes pick.
struct ClonePitch {
  double hz = 0.0;
  bool measured = false;
};
ClonePitch clone_pitch(const ReferenceClip& ref);

// A new speaker for a run without a reference.
VoiceSpec random_voice(std::mt19937_64& rng, const std::string& language);

// The espeak base pitch (0..100) whose median pitch is about `f0` for the gender it implies.
int espeak_pitch_for(double f0);

// 64-bit FNV-1a of bytes.
std::uint64_t fingerprint_of(std::string_view bytes);

}  // namespace lirra::voxcpm
