// Chat cleaning, paid by every live chat line before its wording:
//   CleanChat500        - a 500-character message in 20 fragments (10 emotes), with a link, a
//                         mention, repeated letters and words, and emoji (so the Unicode
//                         segmentation runs). Target: under 50 us median.
//   IsBlocked500        - the baseline from the same run: the blocklist check of the same
//                         message against 2,000 words, file read included, as the router runs it.
//   CleanChat500Ascii   - the same message without emoji: the plain-text path.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "library/blocklist.h"
#include "library/manifest.h"
#include "stream/chat_cleaning.h"

namespace {

namespace fs = std::filesystem;
using namespace lirra;

const fs::path& bench_home() {
  static const TempDir dir("lirra_chat_bench_");
  static const bool set = (::setenv("XDG_DATA_HOME", dir.path().c_str(), 1), true);
  (void)set;
  return dir.path();
}

std::string random_word(std::mt19937& rng) {
  std::uniform_int_distribution<size_t> len(2, 9);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string word(len(rng), 'a');
  for (char& c : word) c = static_cast<char>(letter(rng));
  return word;
}

// Ten text pieces, each followed by an emote: 20 fragments, 500 characters in all.
stream::ViewerEvent message_500(bool emoji) {
  std::mt19937 rng(5);
  const std::vector<std::string> extras{"https://clips.twitch.tv/abc", "@streamer", "nooooooooo",
                                        "gg gg gg gg gg",
                                        emoji ? "\xf0\x9f\x98\x82\xf0\x9f\x98\x82" : "haha"};
  stream::ViewerEvent evt;
  evt.kind = "chat";
  evt.user = "viewer";
  std::string message;
  for (int i = 0; i < 10; ++i) {
    // 50 bytes a pair: the text (an extra first, then words) and its emote.
    const std::string emote = "PogChamp" + std::to_string(i);
    std::string text = (i == 0 ? "" : " ") + extras[i % extras.size()];
    while (text.size() < 50) text += " " + random_word(rng);
    text.resize(50 - emote.size() - 1);
    text += " ";
    evt.fragments.push_back({"text", text});
    evt.fragments.push_back({"emote", emote});
    message += text + emote;
  }
  evt.message = message;
  return evt;
}

void BM_CleanChat500(benchmark::State& state) {
  const auto evt = message_500(true);
  const auto rules = stream::ChatRules::defaults();
  for (auto _ : state) benchmark::DoNotOptimize(stream::clean_chat(evt, rules));
  state.counters["chars"] = static_cast<double>(evt.message->size());
  state.counters["fragments"] = static_cast<double>(evt.fragments.size());
}
BENCHMARK(BM_CleanChat500)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

void BM_CleanChat500Ascii(benchmark::State& state) {
  const auto evt = message_500(false);
  const auto rules = stream::ChatRules::defaults();
  for (auto _ : state) benchmark::DoNotOptimize(stream::clean_chat(evt, rules));
}
BENCHMARK(BM_CleanChat500Ascii)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

void BM_IsBlocked500(benchmark::State& state) {
  bench_home();
  std::mt19937 rng(7);
  Json words = Json::array();
  for (int i = 0; i < 2000; ++i) words.push_back(random_word(rng) + std::to_string(i % 10));
  library::write_manifest(blocklist::file_path(), words);
  const auto evt = message_500(true);
  for (auto _ : state) benchmark::DoNotOptimize(blocklist::is_blocked(*evt.message));
}
BENCHMARK(BM_IsBlocked500)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

BENCHMARK_MAIN();
