#pragma once

#include <span>
#include <vector>

namespace lirra::voxcpm {

// Band-limited rate conversion (polyphase windowed sinc) for rates in a small integer ratio;
// linear interpolation otherwise.
std::vector<float> resample(std::span<const float> in, int in_rate, int out_rate);

}  // namespace lirra::voxcpm
