// voxcpm_tts: renders one utterance from a VoxCPM2 GGUF model into a WAV file.
//
// This build's program checks the model file like the real one and then speaks with espeak-ng;
// a reference clip steers the voice. Exit codes: 0 done, 1 synthesis failed, 2 bad arguments or
// an unusable model file.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "gguf.h"
#include "reference_audio.h"
#include "render.h"
#include "voice_choice.h"

namespace {

using namespace lirra::voxcpm;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* HELP = R"(usage: voxcpm_tts --model-path GGUF --text TEXT --output WAV
                  [--backend auto|cpu] [--inference-timesteps N] [--cfg-value X]
                  [--retry-badcase] [--reference-audio WAV] [--verbose]

Renders TEXT into WAV (16-bit mono PCM, 48000 Hz). --reference-audio clones the voice of a
clip; without it every run picks a new random speaker. Text with Finnish letters (a/o with
diaeresis, a with ring) is spoken in Finnish, other text in English.

Exit codes: 0 done, 1 synthesis failed, 2 bad arguments or an unusable model file.

Test switches (environment; for exercising callers' failure handling only):
  VOXCPM_TTS_TEST_FAIL=CODE      print a message on stderr and exit with CODE
  VOXCPM_TTS_TEST_MESSAGE=TEXT   the message printed by VOXCPM_TTS_TEST_FAIL
  VOXCPM_TTS_TEST_HANG=1         print a line on stdout, then never finish
  VOXCPM_TTS_TEST_NO_OUTPUT=1    exit 0 without writing the output file
  VOXCPM_TTS_TEST_ONLY_AUTO=1    apply the switches above only with --backend auto
)";

struct Options {
  std::string model_path;
  std::string text;
  std::string output;
  std::string backend = "auto";
  int timesteps = 10;
  double cfg_value = 2.0;
  std::optional<std::string> reference;
  bool verbose = false;
};

// Prefixes every message with "voxcpm_tts: " and never returns, so callers may use it as the last
// statement of an error path.
[[noreturn]] void fail(int code, const std::string& message) {
  // One line: callers show the tail of this stream to the user.
  std::string line = message;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::cerr << "voxcpm_tts: " << line << std::endl;
  std::exit(code);
}

// Flags may come in any order and a repeated value flag keeps its last value; the word after a
// value flag is always taken as its value, so "--text --verbose" sets the text to "--verbose".
Options parse(int argc, char** argv) {
  static const std::set<std::string> WITH_VALUE{
      "--model-path",          "--text",      "--output",         "--backend",
      "--inference-timesteps", "--cfg-value", "--reference-audio"};
  std::map<std::string, std::string> values;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << HELP;
      std::exit(0);
    } else if (a == "--retry-badcase") {
      // Accepted: the espeak voice has no bad cases to retry.
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (WITH_VALUE.count(a)) {
      // A value flag as the last argument has nothing to consume, so it is a usage error rather
      // than a read past argv.
      if (i + 1 >= argc) fail(EXIT_USAGE, a + " needs a value (see --help)");
      values[a] = argv[++i];
    } else {
      fail(EXIT_USAGE, "unknown argument " + a + " (see --help)");
    }
  }
  // Checked only after the whole loop, so "--help" exits 0 even when required flags are absent,
  // provided no unknown argument comes before it.
  for (const char* required : {"--model-path", "--text", "--output"}) {
    if (!values.count(required))
      fail(EXIT_USAGE, std::string("missing ") + required + " (see --help)");
  }
  o.model_path = values["--model-path"];
  o.text = values["--text"];
  o.output = values["--output"];
  if (values.count("--backend")) o.backend = values["--backend"];
  // Accepts more names than the help text lists; anything else, such as "gpu", exits 2.
  static const std::set<std::string> BACKENDS{"auto", "cpu", "cuda", "vulkan", "metal"};
  if (!BACKENDS.count(o.backend)) fail(EXIT_USAGE, "unknown backend " + o.backend);
  if (values.count("--inference-timesteps")) {
    const auto n = lirra::parse_int(values["--inference-timesteps"]);
    // The parsed value is range-checked against int before the cast, so "0", "-3" and values above
    // INT_MAX are all rejected instead of wrapping.
    if (!n || *n <= 0 || *n > std::numeric_limits<int>::max()) {
      fail(EXIT_USAGE, "--inference-timesteps must be a positive integer");
    }
    o.timesteps = static_cast<int>(*n);
  }
  if (values.count("--cfg-value")) {
    const auto x = lirra::parse_double(values["--cfg-value"]);
    if (!x || *x <= 0) fail(EXIT_USAGE, "--cfg-value must be a positive number");
    o.cfg_value = *x;
  }
  if (values.count("--reference-audio")) o.reference = values["--reference-audio"];
  // Text made only of spaces, tabs and line breaks, such as "  \n", counts as empty.
  if (o.text.find_first_not_of(" \t\r\n") == std::string::npos) fail(EXIT_USAGE, "--text is empty");
  return o;
}

// The failure modes that callers' fallback paths are tested with.
void apply_test_switches(const Options& o) {
  // With this variable set, the switches below apply only to the "auto" backend, so a caller's
  // retry on "cpu" runs normally.
  if (lirra::env_get("VOXCPM_TTS_TEST_ONLY_AUTO") && o.backend != "auto") return;
  if (const auto code = lirra::env_get("VOXCPM_TTS_TEST_FAIL")) {
    // A non-numeric or zero code gives 0 from atoi, which becomes EXIT_FAILED; for example "abc"
    // exits 1. The message is printed as given, without the "voxcpm_tts: " prefix that fail adds.
    const int rc = std::atoi(code->c_str());
    std::cerr << lirra::env_get("VOXCPM_TTS_TEST_MESSAGE")
                     .value_or("voxcpm_tts: failure requested by test switch")
              << std::endl;
    std::exit(rc == 0 ? EXIT_FAILED : rc);
  }
  if (lirra::env_get("VOXCPM_TTS_TEST_HANG")) {
    std::cout << "voxcpm_tts: loading model on " << o.backend << "..." << std::endl;
    // pause returns after each handled signal and the loop waits again, so the process ends only
    // on a signal that terminates it.
    for (;;) ::pause();
  }
  // Exits successfully before any voice is chosen or file written, leaving any existing output
  // file untouched.
  if (lirra::env_get("VOXCPM_TTS_TEST_NO_OUTPUT")) std::exit(0);
}

// Fills why with a short reason that main prints under --verbose.
VoiceSpec choose_voice(const Options& o, const std::string& language, std::string& why) {
  if (!o.reference) {
    std::random_device seed;
    // Two 32-bit draws are combined into one 64-bit seed and mixed with the process id, so runs
    // started together still get different speakers.
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^
                        static_cast<std::uint64_t>(::getpid()));
    why = "random speaker";
    return random_voice(rng, language);
  }
  ReferenceClip ref;
  try {
    ref = read_reference(*o.reference);
  } catch (const std::exception& e) {
    // An unreadable reference clip is a synthesis failure (exit 1), not a usage error.
    fail(EXIT_FAILED, e.what());
  }
  const ClonePitch pitch = clone_pitch(ref);
  why = pitch.measured
            ? "reference median pitch " + std::to_string(static_cast<int>(pitch.hz + 0.5)) + " Hz"
            : "reference without measurable pitch";
  return voice_for_reference(pitch.hz, ref.fingerprint, language);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);

  GgufInfo model;
  try {
    // The model is checked before the test switches run, so an unusable model file exits 2 even
    // when a test failure is requested.
    model = read_gguf(o.model_path);
  } catch (const GgufError& e) {
    fail(EXIT_USAGE, e.what());
  }
  if (o.verbose) {
    std::cout << "model " << model.get("general.architecture") << " ("
              << model.get("voxcpm2.quantization", "unknown quantization") << "), GGUF v"
              << model.version << ", " << model.tensor_count << " tensors, backend " << o.backend
              << std::endl;
  }

  // Runs after the model check and the verbose model line, so tests still see those steps happen.
  apply_test_switches(o);

  // The language is taken from the text alone and steers both the random and the cloned voice.
  const std::string language = language_for_text(o.text);
  std::string why;
  const VoiceSpec voice = choose_voice(o, language, why);
  if (o.verbose) {
    std::cout << "voice " << voice.name() << " pitch " << voice.pitch << " range " << voice.range
              << " rate " << voice.rate << " (" << why << ")" << std::endl;
  }

  std::vector<float> out;
  try {
    out = render_line(o.text, voice);
  } catch (const std::exception& e) {
    fail(EXIT_FAILED, e.what());
  }
  try {
    // The WAV is encoded at OUTPUT_RATE and written atomically, so a failed write does not leave a
    // partial file at the output path.
    lirra::write_file_atomic(o.output, lirra::encode_wav(out, OUTPUT_RATE));
  } catch (const std::exception& e) {
    fail(EXIT_FAILED, std::string("cannot write ") + o.output + ": " + e.what());
  }
  if (o.verbose) {
    // Duration is the sample count over the rate; for example 96000 samples at 48000 Hz prints 2
    // s.
    std::cout << "wrote " << o.output << " (" << static_cast<double>(out.size()) / OUTPUT_RATE
              << " s)" << std::endl;
  }
  return 0;
}
