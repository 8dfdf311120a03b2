#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Locates the native programs: an override variable, then bin/ and the folder itself of each
// shipped-data folder, then the executable search path.
namespace lirra {

// Candidate names in order (the Windows executable name first). nullopt when absent.
std::optional<std::filesystem::path> find_program(const std::vector<std::string>& candidates,
                                                  const std::string& override_var);

// voxcpm_tts ("voxcpm_tts.exe", "voxcpm_tts"; LIRRA_VOXCPM_CPP_BIN).
std::optional<std::filesystem::path> _find_voxcpm_cpp_bin();

// voxcpm-server ("voxcpm-server.exe", "voxcpm-server"; LIRRA_VOXCPM_SERVER_BIN).
std::optional<std::filesystem::path> _find_voxcpm_server_bin();

// The environment the native programs run with: the application's own plus
// GGML_VK_DISABLE_ASYNC=1 unless it is set.
std::vector<std::string> native_program_env();

}  // namespace lirra
