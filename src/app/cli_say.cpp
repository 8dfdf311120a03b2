// lirra-cli say: renders one line through the application's engine factory, synthesis cache and
// loudness normalisation, writes the WAV and optionally plays it.

#include <ostream>

#include "app/cli.h"
#include "audio/wav.h"
#include "base/json.h"
#include "base/text.h"
#include "synthesis/engine_factory.h"

namespace lirra::cli {

namespace {

constexpr const char* DEFAULT_OUT = "lirra-say.wav";

}  // namespace

int run_say(const Args& args, std::ostream& out, std::ostream& err) {
  const std::string text = trim(join_words(args.words));
  if (text.empty()) {
    err << "error: say needs the text to speak: lirra-cli say TEXT [--voice-ref FILE] "
           "[--out FILE] [--play [--device ID]]\n";
    return 2;
  }
  if (args.has("remote") && !use_remote_host(args, err)) return 2;
  std::optional<std::filesystem::path> ref;
  if (args.has("voice-ref")) {
    ref = args.get("voice-ref");
    std::error_code ec;
    if (ref->empty() || !std::filesystem::is_regular_file(*ref, ec)) {
      err << "error: voice reference not found: " << ref->string() << "\n";
      return 1;
    }
  }
  const std::filesystem::path out_path = args.get("out", DEFAULT_OUT);
  if (out_path.empty()) {
    err << "error: --out needs a file name\n";
    return 2;
  }

  std::vector<float> samples;
  int rate = 0;
  try {
    const auto engine = make_engine();
    engine->load(nullptr, nullptr, "cpu");
    const AudioClip clip =
        engine->synthesize(text, ref, 2.0, timesteps_for_device(engine->device()));
    samples = normalize(clip.samples);
    rate = clip.sample_rate;
    save_wav(out_path, samples, rate);
  } catch (const std::exception& e) {
    err << "error: " << one_line(e.what()) << "\n";
    return 1;
  }

  const double seconds = rate > 0 ? static_cast<double>(samples.size()) / rate : 0.0;
  if (args.json) {
    out << dump_json(Json{{"path", out_path.string()}, {"seconds", seconds}}) << "\n";
  } else {
    out << out_path.string() << " (" << format_fixed(seconds, 1) << " s)\n";
  }
  out.flush();

  if (args.has("play")) return play_said(samples, rate, args, err);
  return 0;
}

}  // namespace lirra::cli
