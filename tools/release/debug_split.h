#pragma once

#include <filesystem>
#include <map>
#include <string>

// Release packages carry stripped programs; their debug information stays in the release
// folder, beside the packages, for reading crash reports.
namespace lirra::release {

namespace fs = std::filesystem;

// For every ELF file under `app_dir` (programs and libraries): its debug information goes to
// `debug_dir`/NAME.debug and a copy without it, linked to that file by name, to `work_dir`/NAME.
// Returns each relative NAME (with '/') and its stripped copy. Throws lirra::Error when objcopy
// is missing or fails.
std::map<std::string, fs::path> split_debug_info(const fs::path& app_dir, const fs::path& debug_dir,
                                                 const fs::path& work_dir);

// True when the file begins like an ELF object.
bool is_elf(const fs::path& file);

}  // namespace lirra::release
