// Decodes one file from several threads at once in a process of its own, so that tests can
// start it with a library search path of their choosing and watch FFmpeg's first load.
//   decode_probe chain|ffmpeg FILE [THREADS]
// Prints one line per thread: "ok RATE SAMPLES" or "error MESSAGE".
#include <cstdio>
#include <exception>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "audio/decode.h"
#include "audio/decoders.h"

namespace {

std::string decode_once(const std::string& decoder, const std::filesystem::path& file) {
  try {
    const lirra::AudioClip clip =
        decoder == "ffmpeg" ? lirra::decoders::ffmpeg(file) : lirra::load_mono(file);
    return "ok " + std::to_string(clip.sample_rate) + " " + std::to_string(clip.samples.size());
  } catch (const std::exception& e) {
    return std::string("error ") + e.what();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s chain|ffmpeg FILE [THREADS]\n", argv[0]);
    return 2;
  }
  const std::string decoder = argv[1];
  const std::filesystem::path file = argv[2];
  const int threads = argc > 3 ? std::max(1, std::stoi(argv[3])) : 1;

  std::vector<std::string> lines(static_cast<std::size_t>(threads));
  std::latch start(threads);
  {
    std::vector<std::jthread> workers;
    for (auto& line : lines) {
      workers.emplace_back([&] {
        start.arrive_and_wait();  // all reach the first decode together
        line = decode_once(decoder, file);
      });
    }
  }
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  return 0;
}
