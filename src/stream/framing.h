#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lirra::stream {

// Splits a line so that a non-ASCII viewer message behind an ASCII frame is synthesized on its
// own (the model takes a line's language from its leading words). Returns zero to three
// segments: the line alone, or the frame before the message, the message and what follows.
std::vector<std::string> frame_split(std::string_view text, std::string_view message);

}  // namespace lirra::stream
