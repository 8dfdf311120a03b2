#include "app/headless.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <optional>
#include <vector>

#include "audio/wav.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "synthesis/engine_factory.h"
#include "synthesis/engine_wav.h"
#include "synthesis/models.h"
#include "synthesis/program_finder.h"
#include "updates/updater.h"

namespace lirra::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* SYNTHTEST_LINE = "Hei! Lirra toimii.";

// The step a headless mode is in, for the failure trace.
struct Step {
  std::string name;
};

std::string failure_trace(const std::string& step, const std::string& message) {
  return "Traceback (most recent step last):\n  step: " + step + "\nError: " + message;
}

bool stream_missing(int fd) {
  return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

// The pieces a packaged build must carry answer: hashing (OpenSSL), Unicode case mapping (ICU),
// JSON, and the WAV writer and reader.
void check_runtime_pieces() {
  if (sha256_hex("") != "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855") {
    throw Error("SHA-256 gives a wrong digest");
  }
  if (to_lower("\xC3\x84\xC3\x96") != "\xC3\xA4\xC3\xB6") throw Error("Unicode case mapping fails");
  const auto json = parse_json(R"({"ok": true})");
  if (!json || !json->is_object()) throw Error("JSON reader fails");
}

// 2400 samples of 0.1 sin(phi), phi from 0 to 690.8 rad with both ends included: about 1.1 kHz
// for 0.1 s at 24000 Hz. Written and read back in a fresh temp folder, removed afterwards.
void check_test_tone() {
  constexpr int COUNT = 2400;
  constexpr int RATE = 24000;
  std::vector<float> tone(COUNT);
  for (int i = 0; i < COUNT; ++i) {
    const double phi = 690.8 * i / (COUNT - 1);
    tone[static_cast<size_t>(i)] = static_cast<float>(0.1 * std::sin(phi));
  }
  const TempDir dir("lirra_selftest_");
  const fs::path wav = save_wav(dir.path() / "t.wav", tone, RATE);
  const AudioClip back = _pcm_from_wav(wav);
  if (back.sample_rate != RATE || back.samples.size() != tone.size()) {
    throw Error("test tone did not read back as written");
  }
}

class SynthLog {
 public:
  explicit SynthLog(fs::path file) : file_(std::move(file)) {
    std::ofstream truncate(file_, std::ios::trunc);
  }
  // One line per call; the file is opened, appended and closed each time.
  void line(const std::string& text) const {
    std::ofstream out(file_, std::ios::app | std::ios::binary);
    out << text << '\n';
  }

 private:
  fs::path file_;
};

}  // namespace

Mode mode_from_args(int argc, char** argv) {
  bool synthtest = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--selftest") return Mode::selftest;
    if (a == "--synthtest") synthtest = true;
  }
  return synthtest ? Mode::synthtest : Mode::window;
}

void redirect_missing_std_streams(const fs::path& app_dir) {
  // A missing standard input would make the next open() land on descriptor 0.
  if (stream_missing(STDIN_FILENO)) ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const bool out_missing = stream_missing(STDOUT_FILENO);
  const bool err_missing = stream_missing(STDERR_FILENO);
  if (!out_missing && !err_missing) return;

  const fs::path log = app_dir / "runtime.log";
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (const auto& [missing, target] :
       {std::pair{out_missing, STDOUT_FILENO}, std::pair{err_missing, STDERR_FILENO}}) {
    if (missing && fd != target) ::dup2(fd, target);  // dup2 clears close-on-exec on the copy
  }
  if (fd != STDOUT_FILENO && fd != STDERR_FILENO) ::close(fd);
  if (out_missing) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (err_missing) std::setvbuf(stderr, nullptr, _IOLBF, 0);
}

int run_selftest(const fs::path& app_dir) {
  Step step{"start"};
  try {
    step.name = "runtime pieces";
    check_runtime_pieces();
    step.name = "test tone";
    check_test_tone();
    step.name = "model id";
    if (trim(models::model_id()).empty()) throw Error("model id unset");
    step.name = "update feed";
    if (update_feed_url().empty()) throw Error("update feed url unset");
    step.name = "backend";
    if (backend_name() == "voxcpm_cpp") {
      if (!available()) throw Error("voxcpm_cpp backend but voxcpm_tts binary not found/bundled");
    } else {
      (void)available();  // must answer without failing; the answer does not matter here
    }
    return 0;
  } catch (const std::exception& e) {
    try_write_file_atomic(app_dir / "selftest_error.log",
                          failure_trace(step.name, e.what()) + "\n");
  } catch (...) {
    try_write_file_atomic(app_dir / "selftest_error.log",
                          failure_trace(step.name, "unknown failure") + "\n");
  }
  return 1;
}

int run_synthtest(const fs::path& app_dir) {
  const SynthLog log(app_dir / "synthtest.log");
  Step step{"start"};
  try {
    step.name = "backend";
    log.line("backend=" + backend_name());
    const auto bin = _find_voxcpm_cpp_bin();
    log.line("bin=" + (bin ? bin->string() : std::string("(not found)")));

    step.name = "load";
    const auto engine = make_engine();
    engine->load([&log](const std::string& status) { log.line(status); }, nullptr, "cpu");
    log.line("loaded device=" + engine->device().value_or("none") +
             " sr=" + std::to_string(engine->sample_rate()));

    step.name = "synthesize";
    const AudioClip clip = engine->synthesize(SYNTHTEST_LINE, std::nullopt, 2.0, 10);

    step.name = "write";
    const fs::path out = app_dir / "synthtest_out.wav";
    save_wav(out, clip.samples, clip.sample_rate);
    log.line("SYNTH OK: " + format_fixed(clip.duration_s(), 1) + "s -> " + out.string());
    return 0;
  } catch (const std::exception& e) {
    log.line("SYNTH FAILED:\n" + failure_trace(step.name, e.what()));
  } catch (...) {
    log.line("SYNTH FAILED:\n" + failure_trace(step.name, "unknown failure"));
  }
  return 1;
}

void write_error_log(const fs::path& app_dir, const std::string& trace) noexcept {
  try_write_file_atomic(app_dir / "error.log", trace);
}

}  // namespace lirra::app
