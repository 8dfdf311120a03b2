#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "synthesis/engine.h"
#include "synthesis/engine_factory.h"

namespace lirra {

// The engine's news that the user must get to read, reported through the load's status callback.
inline constexpr const char* FAST_MODE_GAVE_UP =
    "Fast mode kept failing; using standard rendering this session.";
inline constexpr const char* FAST_MODE_RECOVERED = "Fast-mode server recovered.";

// How long the resident server engine waits for each step.
struct ServerTimings {
  std::chrono::milliseconds ready_timeout{120'000};
  // A refused connection on loopback costs microseconds, so a short step keeps the time between
  // the port opening and the first line small.
  std::chrono::milliseconds ready_poll{25};
  std::chrono::milliseconds connect_timeout{1'000};
  std::chrono::milliseconds stop_grace{5'000};
  std::chrono::milliseconds register_timeout{120'000};
  std::chrono::milliseconds speech_timeout{180'000};
};

// The resident server engine (backend "voxcpm_server"), the Fast mode of the Speed control: one
// voxcpm-server child keeps the model loaded for the life of the engine, and each voice is
// registered with it once and kept in the voice folder across runs. Lines it cannot take (no
// fixed reference, no transcript, the server down or given up) go to a per-call VoxCppEngine.
// A server that fails is restarted in the background; three failed requests in a row give it
// up for the life of this object. The child dies with the application however that ends.
class VoxServerEngine : public SpeechEngine {
 public:
  static constexpr int DEFAULT_SAMPLE_RATE = 48000;
  static constexpr int FAILURES_BEFORE_GIVING_UP = 3;

  explicit VoxServerEngine(EngineTimeouts timeouts = engine_timeouts(), ServerTimings timings = {});
  ~VoxServerEngine() override;  // close()
  VoxServerEngine(const VoxServerEngine&) = delete;
  VoxServerEngine& operator=(const VoxServerEngine&) = delete;

  // The server process exists and is still running.
  bool loaded() const override;
  std::optional<std::string> device() const override;
  int sample_rate() const override;

  // Finds voxcpm-server and the GGUF file, loads the fallback and starts the server (its
  // failure is the failure of load), then starts the transcript backfill.
  void load(const StatusFn& status, const FractionFn& fraction,
            const std::string& device = "cpu") override;

  AudioClip synthesize(const std::string& text,
                       const std::optional<std::filesystem::path>& ref_wav_path,
                       double cfg_value = 2.0, int timesteps = 10) override;

  bool has_close() const override { return true; }
  // Stops the server; nothing starts it again until the next load().
  void close() override;

  // ---- Read-outs for tests and benchmarks ----
  std::optional<int> server_pid() const;
  unsigned short port() const;  // of the server last started; 0 before
  bool ready() const;
  bool disabled() const;
  bool restarting() const;
  std::filesystem::path voice_folder() const;

 private:
  class Core;
  std::shared_ptr<Core> core_;  // shared with the restart and backfill threads
};

// "v" and the first 16 hexadecimal digits of the SHA-256 of the clip's bytes, followed, for a
// transcript the user corrected, by a unit separator and that transcript.
std::string voice_id_for(std::string_view clip_bytes,
                         const std::optional<std::string>& edited_transcript = std::nullopt);

}  // namespace lirra
