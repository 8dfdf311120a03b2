#pragma once

#include <optional>
#include <span>

namespace lirra::voxcpm {

// Median fundamental frequency (Hz) over the voiced frames of a speech clip (YIN per 20 ms hop,
// 60 to 400 Hz); nullopt when fewer than five frames are voiced.
std::optional<double> median_pitch_hz(std::span<const float> samples, int sample_rate);

}  // namespace lirra::voxcpm
