#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lirra::overlay {

// One caption word and when it is spoken, in seconds from the clip's start.
struct WordTiming {
  std::string w;
  double start = 0;
  double end = 0;
  bool operator==(const WordTiming&) const = default;
};

// Splits the text at runs of white space and spreads the duration over the words by their
// length in characters. The entries are contiguous and cover 0 to the duration (3 decimals).
// No words, or a duration of 0 or less, gives none.
std::vector<WordTiming> word_schedule(std::string_view text, double duration);

}  // namespace lirra::overlay
