#pragma once

#include <optional>
#include <string>

// Which compute device the engine loads on: the probe, and the rules that keep a user on the GPU
// through probes that miss it.
namespace lirra {

// What a probe found.
struct DeviceInfo {
  bool cuda = false;                     // a discrete GPU
  std::optional<std::string> cuda_name;  // its name, when known
  bool mps = false;                      // an Apple GPU is usable
  bool probe_conclusive = false;         // a runtime answered, or nvidia-smi exited with 0
};

// Probes for a GPU. Slow (may wait up to 5 s for nvidia-smi): call it from a worker thread.
// Never throws.
DeviceInfo detect_devices();

// True for the GPU devices, "cuda" and "mps".
bool is_gpu(const std::optional<std::string>& device);

// The device to load on: "cuda", "mps" or "cpu". A saved GPU choice is never downgraded.
std::string resolve_device(const std::optional<std::string>& saved, const DeviceInfo& info);

// The value to store in the `device` setting, or nullopt to leave it alone: the first GPU an
// automatic probe finds is kept; a CPU result never is, and a user's own choice always stands.
std::optional<std::string> persist_device_choice(const std::optional<std::string>& saved,
                                                 const std::string& resolved);

// The probe as one log-friendly text: {"cuda":false,"cuda_name":null,"mps":false,...}.
std::string describe_probe(const DeviceInfo& info);

// The device line of lirra.log (without time and component):
// "saved=none probe={...} -> cpu".
std::string device_log_message(const std::optional<std::string>& saved, const DeviceInfo& info,
                               const std::string& chosen);

// Host facts that device choice and the load fallbacks depend on (one unit per platform).
bool host_is_macos();
bool host_is_apple_silicon();

}  // namespace lirra
