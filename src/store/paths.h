#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lirra {

namespace fs = std::filesystem;

inline constexpr const char* DATA_FOLDER_NAME = "LirraTTS-Data";
inline constexpr const char* LEGACY_DATA_FOLDER_NAMES[] = {"LirraDesktop"};

// The application folder: the folder that holds the running executable.
fs::path base_dir();

// A packaged build's own resource folder; this build has none.
std::optional<fs::path> resource_dir();

// Folders that hold shipped data, searched in this order: the resource folder (when there is
// one), then the application folder.
std::vector<fs::path> shipped_data_dirs();

// The per-user root under which the data folder lives (XDG_DATA_HOME or ~/.local/share here).
fs::path data_root();

// The per-user data folder, created with its parents on every call. A packaged build first
// moves a legacy folder into place.
fs::path user_data_dir();

// Moves the first existing legacy folder under `root` to the new name, unless the new folder
// exists. Never throws.
void move_legacy_data_folder(const fs::path& root) noexcept;

// `lirra.log` in the data folder.
fs::path log_file();

// Appends one line to lirra.log; never throws.
void log_event(const std::string& component, const std::string& message) noexcept;
// log_event, unless this process has logged the same line before: a fault met on every call
// (a store that cannot be read) shows up once.
void log_event_once(const std::string& component, const std::string& message) noexcept;

}  // namespace lirra
