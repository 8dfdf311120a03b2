// whisper-cli: transcribes a 16 kHz WAV file, with whisper.cpp's command line and text-file
// output.
//
// This build's program checks the model file like the real one (a ggml file) and recognizes
// English speech with PocketSphinx and its US English model.

#include <pocketsphinx.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "base/files.h"
#include "base/text.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int INPUT_RATE = 16000;
constexpr std::string_view GGML_MAGIC = "lmgg";  // 0x67676d6c, little-endian

constexpr const char* HELP =
    R"(usage: whisper-cli -m MODEL -f WAV [-l LANG] [-nt] [-otxt] [-of BASE] [-np]

Transcribes WAV (16-bit PCM, 16000 Hz, mono or stereo) and prints the text. -otxt also writes
it to BASE.txt (BASE defaults to WAV). -nt prints no timestamps; -l auto or en (this build
recognizes English only; other languages are recognized as English). MODEL must be a ggml file.
Exit codes: 0 done, 1 the audio could not be read or recognized, 2 bad arguments or model.
)";

struct Options {
  std::string model;
  std::string input;
  std::string language = "en";
  std::optional<std::string> out_base;
  bool write_txt = false;
  bool timestamps = true;
  bool quiet = false;
};

[[noreturn]] void fail(int code, const std::string& message) {
  std::cerr << "whisper-cli: " << message << std::endl;
  std::exit(code);
}

Options parse(int argc, char** argv) {
  static const std::set<std::string> WITH_VALUE{"-m", "-f", "-l", "-of", "-t", "-p"};
  std::map<std::string, std::string> values;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::cout << HELP;
      std::exit(0);
    } else if (a == "-nt") {
      o.timestamps = false;
    } else if (a == "-otxt") {
      o.write_txt = true;
    } else if (a == "-np") {
      o.quiet = true;
    } else if (WITH_VALUE.count(a)) {
      if (i + 1 >= argc) fail(EXIT_USAGE, a + " needs a value (see --help)");
      values[a] = argv[++i];  // -t and -p (threads, processors) are accepted and unused
    } else {
      fail(EXIT_USAGE, "unknown argument " + a + " (see --help)");
    }
  }
  if (!values.count("-m")) fail(EXIT_USAGE, "missing -m MODEL (see --help)");
  if (!values.count("-f")) fail(EXIT_USAGE, "missing -f WAV (see --help)");
  o.model = values["-m"];
  o.input = values["-f"];
  if (values.count("-l")) o.language = values["-l"];
  if (values.count("-of")) o.out_base = values["-of"];
  return o;
}

void check_model(const std::string& path) {
  const auto bytes = lirra::read_file(path);
  if (!bytes) fail(EXIT_USAGE, "cannot read model " + path);
  if (bytes->substr(0, GGML_MAGIC.size()) != GGML_MAGIC) {
    fail(EXIT_USAGE, "not a ggml model file: " + path);
  }
}

std::vector<int16_t> read_input(const std::string& path) {
  const auto bytes = lirra::read_file(path);
  if (!bytes) fail(EXIT_FAILED, "cannot read " + path);
  const auto wav = lirra::parse_wav(*bytes);
  if (!wav) fail(EXIT_FAILED, "not a WAV file: " + path);
  if (wav->sample_rate != INPUT_RATE) fail(EXIT_FAILED, "WAV file must be 16 kHz: " + path);
  lirra::AudioClip clip;
  try {
    clip = lirra::decode_wav_pcm16(*wav);
  } catch (const std::exception& e) {
    fail(EXIT_FAILED, e.what());
  }
  std::vector<int16_t> pcm(clip.samples.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const float s = std::clamp(clip.samples[i], -1.0f, 32767.0f / 32768.0f);
    pcm[i] = static_cast<int16_t>(s * 32768.0f);
  }
  return pcm;
}

// PocketSphinx with the US English acoustic model, language model and dictionary.
//
// Dither: clips from synthesizers and editors hold runs of exact digital silence, whose
// log-energies sit at the floor and drag the utterance's cepstral mean, so every speech frame is
// normalized wrongly (espeak-ng's "test" came back as "a sense"). A fixed seed keeps the
// transcript of a clip the same from run to run.
std::string recognize(const std::vector<int16_t>& pcm) {
  const std::string dir = POCKETSPHINX_MODEL_DIR "/en-us";
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (dir + "/en-us").c_str(), "-lm",
                  (dir + "/en-us.lm.bin").c_str(), "-dict", (dir + "/cmudict-en-us.dict").c_str(),
                  "-dither", "yes", "-seed", "1", "-logfn", "/dev/null", nullptr);
  if (config == nullptr) fail(EXIT_FAILED, "cannot configure PocketSphinx");
  ps_decoder_t* decoder = ps_init(config);
  if (decoder == nullptr) {
    cmd_ln_free_r(config);
    fail(EXIT_FAILED, "cannot load the PocketSphinx English model from " + dir);
  }
  ps_start_utt(decoder);
  ps_process_raw(decoder, pcm.data(), pcm.size(), FALSE, TRUE);
  ps_end_utt(decoder);
  int32 score = 0;
  const char* hyp = ps_get_hyp(decoder, &score);
  std::string text = hyp != nullptr ? hyp : "";
  ps_free(decoder);
  cmd_ln_free_r(config);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  check_model(o.model);
  if (o.language != "auto" && o.language != "en" && !o.quiet) {
    std::cerr << "whisper-cli: language " << o.language << " is recognized as English\n";
  }
  const std::string text = lirra::trim(recognize(read_input(o.input)));
  if (o.timestamps) {
    std::cout << "[00:00:00.000 --> 00:00:00.000]  " << text << "\n";
  } else {
    std::cout << " " << text << "\n";
  }
  if (o.write_txt) {
    const std::string file = o.out_base.value_or(o.input) + ".txt";
    if (!lirra::try_write_file_atomic(file, text + "\n")) fail(EXIT_FAILED, "cannot write " + file);
  }
  return 0;
}
