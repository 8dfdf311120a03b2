#pragma once

#include <memory>
#include <optional>
#include <string>

#include "synthesis/engine.h"

// Backend selection, availability checks, timesteps per device, the synthesis time-outs and the
// factory. Nothing here loads a model or starts a process; every function may be called from any
// thread.
namespace lirra {

// The selected backend: LIRRA_TTS_BACKEND trimmed and lower-cased when set and not empty (even
// a name that no backend has), else auto-detected: "voxcpm" with an in-process runtime, else
// "voxcpm_cpp" when voxcpm_tts is found, else "voxcpm". Read afresh on every call.
std::string backend_name();

// Whether this build carries the in-process VoxCPM runtime (it does not).
bool in_process_runtime_available();

// Whether the selected backend can run, judged from files and the environment alone.
bool available();

// voxcpm-server is found, whatever backend is selected.
bool voxcpm_server_available();

// voxcpm_tts is found, whatever backend is selected.
bool local_synth_available();

// 10 for "cpu" or none, 16 for "mps", 30 for anything else.
int timesteps_for_device(const std::optional<std::string>& device);

// The two synthesis time-outs in seconds.
struct EngineTimeouts {
  double synth_s = 180.0;  // one CPU run of voxcpm_tts, one LAN request
  double gpu_s = 60.0;     // one GPU attempt of voxcpm_tts
};

// LIRRA_SYNTH_TIMEOUT and LIRRA_GPU_SYNTH_TIMEOUT as they are now (not a number -> default).
EngineTimeouts read_engine_timeouts();

// The time-outs read once, at the first call (main() makes that call at start).
const EngineTimeouts& engine_timeouts();

// The bare engine for a backend name, without the cache: "voxcpm_cpp" -> VoxCppEngine,
// "voxcpm_server" -> VoxServerEngine; every other name -> TtsEngine (the LAN engine plugs in
// here).
std::unique_ptr<SpeechEngine> make_backend_engine(const std::string& backend);

// The engine for backend_name(), wrapped in a CachingEngine. Only constructs.
std::unique_ptr<SpeechEngine> make_engine();

}  // namespace lirra
