#pragma once

#include <string>
#include <vector>

#include "espeak_speaker.h"

namespace lirra::voxcpm {

// Both programs answer at this rate.
inline constexpr int OUTPUT_RATE = 48000;

// `text` spoken with `voice`, as samples at OUTPUT_RATE. Throws std::runtime_error.
std::vector<float> render_line(const std::string& text, const VoiceSpec& voice);

}  // namespace lirra::voxcpm
