#include "synthesis/device.h"

#include <chrono>

#include "base/json.h"
#include "base/process.h"
#include "base/text.h"

namespace lirra {

namespace {

constexpr std::chrono::seconds NVIDIA_SMI_TIMEOUT{5};

// Asks nvidia-smi for the GPU names. Only an exit code of 0 counts as an answer.
void probe_nvidia_smi(DeviceInfo& info) {
  const auto program = find_on_path("nvidia-smi");
  if (!program) return;
  ProcessSpec spec;
  spec.program = *program;
  spec.args = {"--query-gpu=name", "--format=csv,noheader"};
  const ProcessResult result = run_process(spec, NVIDIA_SMI_TIMEOUT);
  if (!result.started || result.timed_out || result.exit_code != 0) return;
  info.probe_conclusive = true;
  for (const std::string& line : split_lines(result.out)) {
    std::string name = trim(line);
    if (name.empty()) continue;
    info.cuda = true;
    info.cuda_name = std::move(name);
    return;
  }
}

}  // namespace

bool is_gpu(const std::optional<std::string>& device) {
  return device && (*device == "cuda" || *device == "mps");
}

DeviceInfo detect_devices() {
  DeviceInfo info;
  // This build carries no in-process GPU runtime, so nvidia-smi is the only probe for CUDA.
  try {
    probe_nvidia_smi(info);
  } catch (...) {
  }
  if (!info.cuda && !info.mps && host_is_apple_silicon()) {
    info.mps = true;
    info.probe_conclusive = true;
  }
  return info;
}

std::string resolve_device(const std::optional<std::string>& saved, const DeviceInfo& info) {
  std::optional<std::string> detected;
  if (info.cuda) {
    detected = "cuda";
  } else if (info.mps) {
    detected = "mps";
  }
  if (is_gpu(saved)) return detected.value_or(*saved);
  if (saved && *saved == "cpu") return "cpu";
  return detected.value_or("cpu");
}

std::optional<std::string> persist_device_choice(const std::optional<std::string>& saved,
                                                 const std::string& resolved) {
  if (is_gpu(saved) || (saved && *saved == "cpu")) return std::nullopt;
  if (resolved == "cuda" || resolved == "mps") return resolved;
  return std::nullopt;
}

std::string describe_probe(const DeviceInfo& info) {
  Json probe = Json::object();
  probe["cuda"] = info.cuda;
  probe["cuda_name"] = info.cuda_name ? Json(*info.cuda_name) : Json(nullptr);
  probe["mps"] = info.mps;
  probe["probe_conclusive"] = info.probe_conclusive;
  return probe.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string device_log_message(const std::optional<std::string>& saved, const DeviceInfo& info,
                               const std::string& chosen) {
  return "saved=" + saved.value_or("none") + " probe=" + describe_probe(info) + " -> " + chosen;
}

}  // namespace lirra
