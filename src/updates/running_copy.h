#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "updates/install_layout.h"

// Which application folders of an install are in use. A program started from an installed folder
// holds a shared lock on the folder's RUNNING_MARKER for its whole run; the installer removes no
// folder whose marker is held (a running copy would lose its voices and programs), and such a
// folder goes at a later install or start once it is free.
namespace lirra::updates {

inline constexpr const char* RUNNING_MARKER = ".lirra-running";
// Written into a folder that an install wanted to remove while a copy ran from it.
inline constexpr const char* RETIRED_MARKER = ".lirra-retired";
// A tree that a reinstall of the same version set aside: ".app-0.15.0-XXXXXX.retired".
inline constexpr const char* RETIRED_SUFFIX = ".retired";

// The marker held for as long as the object lives. Nothing when `app_dir` is not a folder of an
// install made by the installer, or when the marker cannot be opened. Never throws.
class RunningCopy {
 public:
  explicit RunningCopy(const fs::path& app_dir);
  ~RunningCopy();
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;
  bool held() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;  // the open marker: a descriptor, or a HANDLE on Windows
};

// True while a running program holds the folder's marker.
bool folder_in_use(const fs::path& folder);

// Removes the application folders of `layout` except `keep` and the one `current` names; a
// folder in use is flagged with RETIRED_MARKER instead. Trees set aside earlier, and flagged
// folders, go once no copy uses them. Call with the install lock held. Never throws.
void remove_unused_folders(const InstallLayout& layout, const std::vector<fs::path>& keep);

// A start of a program from an install: holds its folder's marker for the rest of the process
// (a documented process-wide lock) and, unless an installer is at work, removes what earlier
// installs flagged or set aside and no copy uses any more. Nothing outside an install. Never
// throws.
void note_running_copy(const fs::path& app_dir);

}  // namespace lirra::updates
