#include "synthesis/program_finder.h"

#include "base/env.h"
#include "base/files.h"
#include "base/process.h"
#include "store/config.h"
#include "store/paths.h"

namespace lirra {

std::optional<std::filesystem::path> find_program(const std::vector<std::string>& candidates,
                                                  const std::string& override_var) {
  if (const auto forced = env_get(override_var); forced && !forced->empty() && is_file(*forced)) {
    return std::filesystem::path(*forced);
  }
  for (const auto& dir : shipped_data_dirs()) {
    for (const auto& folder : {dir / "bin", dir}) {
      for (const auto& name : candidates) {
        if (is_file(folder / name)) return folder / name;
      }
    }
  }
  for (const auto& name : candidates) {
    if (auto hit = find_on_path(name)) return hit;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> _find_voxcpm_cpp_bin() {
  return find_program({"voxcpm_tts.exe", "voxcpm_tts"}, config::ENV_VOXCPM_CPP_BIN);
}

std::optional<std::filesystem::path> _find_voxcpm_server_bin() {
  return find_program({"voxcpm-server.exe", "voxcpm-server"}, config::ENV_VOXCPM_SERVER_BIN);
}

std::vector<std::string> native_program_env() {
  std::vector<std::string> env = env_for_children();
  if (!env_get("GGML_VK_DISABLE_ASYNC")) env.emplace_back("GGML_VK_DISABLE_ASYNC=1");
  return env;
}

}  // namespace lirra
