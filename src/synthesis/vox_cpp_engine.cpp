#include "synthesis/vox_cpp_engine.h"

#include <chrono>

#include "base/env.h"
#include "base/error.h"
#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "store/paths.h"
#include "synthesis/engine_wav.h"
#include "synthesis/models.h"
#include "synthesis/program_finder.h"
#include "synthesis/tts_engine.h"

namespace lirra {

namespace {

constexpr size_t ERROR_TAIL_CHARS = 500;

constexpr const char* NOT_FOUND =
    "VoxCPM.cpp binary not found. Build it (see build-voxcpm-cpp.bat), then set "
    "LIRRA_VOXCPM_CPP_BIN or drop voxcpm_tts.exe in the app's bin/ folder.";

// The application's environment plus GGML_VK_DISABLE_ASYNC=1 unless it is set.
std::vector<std::string> child_environment() {
  std::vector<std::string> env = env_snapshot();
  if (!env_get("GGML_VK_DISABLE_ASYNC")) env.emplace_back("GGML_VK_DISABLE_ASYNC=1");
  return env;
}

// A name in the temp folder that nothing holds: the file is created (so the name is ours) and
// removed again, because voxcpm_tts expects no file there.
std::filesystem::path reserve_output_name() {
  const auto path =
      create_unique_file(std::filesystem::temp_directory_path(), "lirra_voxcpp_", ".wav");
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return path;
}

// voxcpm_tts's command line, in the order the program expects.
std::vector<std::string> command_line(const std::filesystem::path& gguf, const std::string& text,
                                      const std::filesystem::path& output,
                                      const std::string& backend, int timesteps, double cfg_value,
                                      const std::optional<std::filesystem::path>& ref) {
  std::vector<std::string> args{"--model-path",
                                gguf.string(),
                                "--text",
                                text,
                                "--output",
                                output.string(),
                                "--backend",
                                backend,
                                "--inference-timesteps",
                                std::to_string(timesteps),
                                "--cfg-value",
                                format_float(cfg_value),
                                "--retry-badcase"};
  if (ref) {
    args.emplace_back("--reference-audio");
    args.emplace_back(ref->string());
  }
  return args;
}

}  // namespace

std::string voxcpm_failure_message(int exit_code, const std::string& out, const std::string& err) {
  const std::string& source = err.empty() ? out : err;
  return "voxcpm.cpp failed (exit " + std::to_string(exit_code) +
         "): " + last_chars(sanitize_utf8(source), ERROR_TAIL_CHARS);
}

VoxCppEngine::VoxCppEngine(EngineTimeouts timeouts) : timeouts_(timeouts) {}

void VoxCppEngine::load(const StatusFn& status, const FractionFn& fraction,
                        const std::string& device) {
  const auto program = _find_voxcpm_cpp_bin();
  if (!program) throw Error(NOT_FOUND);
  program_ = program;
  gguf_ = models::download_gguf(status, fraction);
  device_ = device;
  if (status) status("Ready on " + to_upper_ascii(device) + " (GGUF, low-memory).");
}

VoxCppEngine::Run VoxCppEngine::run_once(const std::vector<std::string>& args,
                                         const std::filesystem::path& output, double timeout_s,
                                         const std::vector<std::string>& env) const {
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  ProcessSpec spec;
  spec.program = *program_;
  spec.args = args;
  spec.env = env;
  const auto timeout = std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000.0));
  ProcessResult r = run_process(spec, timeout);

  Run run;
  run.exit_code = r.exit_code;
  run.out = std::move(r.out);
  run.err = r.started ? std::move(r.err) : r.start_error;
  if (r.timed_out) {
    run.exit_code = -1;
    run.err += "\nvoxcpm.cpp timed out after " + format_shortest(timeout_s) + "s";
  }
  run.succeeded = run.exit_code == 0 && is_file(output);
  return run;
}

AudioClip VoxCppEngine::synthesize(const std::string& text,
                                   const std::optional<std::filesystem::path>& ref_wav_path,
                                   double cfg_value, int timesteps) {
  const std::string spoken = check_synthesis_call(loaded(), text);
  const std::filesystem::path output = reserve_output_name();
  const FileRemover remove_output(output);
  const std::vector<std::string> env = child_environment();
  const auto args_for = [&](const std::string& backend) {
    return command_line(*gguf_, spoken, output, backend, timesteps, cfg_value, ref_wav_path);
  };

  const bool gpu = device_ && *device_ != "cpu";
  Run run;
  if (gpu) {
    run = run_once(args_for("auto"), output, timeouts_.gpu_s, env);
    if (!run.succeeded) {
      log_event("voxcpm.cpp", "GPU attempt failed (exit " + std::to_string(run.exit_code) +
                                  "); rendering this line on the CPU");
    }
  }
  if (!gpu || !run.succeeded) run = run_once(args_for("cpu"), output, timeouts_.synth_s, env);
  if (!run.succeeded) throw Error(voxcpm_failure_message(run.exit_code, run.out, run.err));
  return _pcm_from_wav(output);
}

}  // namespace lirra
