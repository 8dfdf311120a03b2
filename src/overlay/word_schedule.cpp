#include "overlay/word_schedule.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text.h"
#include "overlay/style.h"

namespace lirra::overlay {

namespace {

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

}  // namespace

std::vector<WordTiming> word_schedule(std::string_view text, double duration) {
  std::vector<WordTiming> timings;
  if (!(duration > 0)) return timings;
  const std::vector<std::string> words = split_words(text);
  if (words.empty()) return timings;

  std::vector<size_t> weights;
  size_t total = 0;
  for (const std::string& word : words) {
    weights.push_back(std::max<size_t>(1, char_count(word)));
    total += weights.back();
  }
  size_t sum = 0;
  timings.reserve(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    const double start = static_cast<double>(sum) / static_cast<double>(total) * duration;
    sum += weights[i];
    const double end = static_cast<double>(sum) / static_cast<double>(total) * duration;
    timings.push_back({words[i], round3(start), round3(end)});
  }
  return timings;
}

}  // namespace lirra::overlay
