/*
 * Maps a reference clip or a random draw to espeak-ng voice settings. The median pitch picks the
 * gender and the base pitch, and the clip's fingerprint picks variant, rate and range, so the same
 * clip always gets the same voice. random_voice draws a pitch from a male or female band and a
 * random 64-bit value, then goes through the same mapping.
 */
#include "voice_choice.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pitch.h"

namespace lirra::voxcpm {

namespace {

constexpr std::array<const char*, 6> MALE_VARIANTS{"m1", "m2", "m3", "m4", "m6", "m7"};
constexpr std::array<const char*, 5> FEMALE_VARIANTS{"f1", "f2", "f3", "f4", "f5"};

// espeak-ng's median pitch grows about 2^(1.15 p / 100) from these bases (p = base pitch).
constexpr double MALE_BASE_F0 = 75.0;
constexpr double FEMALE_BASE_F0 = 140.0;
constexpr double OCTAVES_PER_100 = 1.15;

}  // namespace

std::string language_for_text(std::string_view text) {
  // UTF-8 of ä ö å Ä Ö Å.
  for (const char* letter :
       {"\xC3\xA4", "\xC3\xB6", "\xC3\xA5", "\xC3\x84", "\xC3\x96", "\xC3\x85"}) {
    if (text.find(letter) != std::string_view::npos) return "fi";
  }
  return "en";
}

ClonePitch clone_pitch(const ReferenceClip& ref) {
  if (const auto f0 = median_pitch_hz(ref.samples, ref.sample_rate)) return {*f0, true};
  // A clip without a measurable pitch gets 85 to 260 Hz from its fingerprint, so it can land on
  // either side of FEMALE_MIN_F0.
  return {85.0 + static_cast<double>(ref.fingerprint % 176), false};
}

int espeak_pitch_for(double f0) {
  const double base = f0 >= FEMALE_MIN_F0 ? FEMALE_BASE_F0 : MALE_BASE_F0;
  // This inverts the growth rule. 200 Hz is female; log2(200/140) is about 0.515, and times
  // 100/1.15 it is about 44.7, so the pitch is 45. An f0 below its base gives a negative value,
  // which is clamped to 0.
  const double p = 100.0 / OCTAVES_PER_100 * std::log2(std::max(f0, 1.0) / base);
  return std::clamp(static_cast<int>(std::lround(p)), 0, 100);
}

VoiceSpec voice_for_reference(double median_f0, std::uint64_t fingerprint,
                              const std::string& language) {
  VoiceSpec v;
  v.language = language;
  const bool female = median_f0 >= FEMALE_MIN_F0;
  v.variant = female ? FEMALE_VARIANTS[fingerprint % FEMALE_VARIANTS.size()]
                     : MALE_VARIANTS[fingerprint % MALE_VARIANTS.size()];
  v.pitch = espeak_pitch_for(median_f0);
  // Rate and range use separate bit slices of the fingerprint: rate runs 160 to 185, range 40 to
  // 70.
  v.rate = 160 + static_cast<int>((fingerprint >> 16) % 26);
  v.range = 40 + static_cast<int>((fingerprint >> 32) % 31);
  return v;
}

VoiceSpec random_voice(std::mt19937_64& rng, const std::string& language) {
  const bool female = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
  // Both bands stay clear of FEMALE_MIN_F0 (155), so voice_for_reference picks the same gender
  // that was drawn here.
  const double f0 = female ? std::uniform_real_distribution<double>(170.0, 260.0)(rng)
                           : std::uniform_real_distribution<double>(85.0, 135.0)(rng);
  return voice_for_reference(f0, rng(), language);
}

std::uint64_t fingerprint_of(std::string_view bytes) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace lirra::voxcpm
