#include "synthesis/engine_factory.h"

#include "base/env.h"
#include "base/text.h"
#include "store/config.h"
#include "synthesis/caching_engine.h"
#include "synthesis/program_finder.h"

namespace lirra {

namespace {

double seconds_from_env(const char* name, double fallback) {
  const auto text = env_get(name);
  if (!text) return fallback;
  const auto value = parse_double(*text);
  return value && *value > 0 ? *value : fallback;
}

}  // namespace

std::string backend_name() {
  if (const auto forced = env_get(config::ENV_TTS_BACKEND)) {
    const std::string name = trim_lower(*forced);
    if (!name.empty()) return name;
  }
  if (in_process_runtime_available()) return "voxcpm";
  if (_find_voxcpm_cpp_bin()) return "voxcpm_cpp";
  return "voxcpm";
}

bool in_process_runtime_available() {
  return false;
}

bool available() {
  const std::string name = backend_name();
  if (name == "voxcpm") return in_process_runtime_available();
  if (name == "voxcpm_cpp") return _find_voxcpm_cpp_bin().has_value();
  if (name == "voxcpm_server") return _find_voxcpm_server_bin().has_value();
  if (name == "remote") return env_is_set_nonempty(config::ENV_REMOTE_HOST);
  return false;
}

bool voxcpm_server_available() {
  return _find_voxcpm_server_bin().has_value();
}

bool local_synth_available() {
  return _find_voxcpm_cpp_bin().has_value();
}

int timesteps_for_device(const std::optional<std::string>& device) {
  if (!device || *device == "cpu") return 10;
  if (*device == "mps") return 16;
  return 30;
}

EngineTimeouts read_engine_timeouts() {
  EngineTimeouts t;
  t.synth_s = seconds_from_env(config::ENV_SYNTH_TIMEOUT, t.synth_s);
  t.gpu_s = seconds_from_env(config::ENV_GPU_SYNTH_TIMEOUT, t.gpu_s);
  return t;
}

const EngineTimeouts& engine_timeouts() {
  static const EngineTimeouts timeouts = read_engine_timeouts();
  return timeouts;
}

std::unique_ptr<SpeechEngine> make_engine() {
  return std::make_unique<CachingEngine>(make_backend_engine(backend_name()));
}

}  // namespace lirra
