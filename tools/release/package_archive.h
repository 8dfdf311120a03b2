#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

// Full packages: a gzip-compressed tar of an application folder whose first entry is the
// package manifest (id, version, and every file with its size and SHA-256).
namespace lirra::release {

namespace fs = std::filesystem;

struct PackageInfo {
  std::string id;
  std::string version;
};

// Writes a package of `app_dir` at `out` (through a temp file and a rename). Diagnostic files
// that a run leaves in the folder are left out. `fast` trades size for speed. A file named in
// `replacements` (relative name with '/') is packaged with the bytes of the file it maps to (a
// stripped program). Throws lirra::Error.
void write_package(const fs::path& app_dir, const std::string& version, const fs::path& out,
                   bool fast = false, const std::map<std::string, fs::path>& replacements = {});

// Reads the whole package and refuses it (lirra::Error) when any entry is unsafe (an absolute
// path, "..", a link leaving the folder, a hard link or a device), when an entry is missing
// from the manifest or the manifest names a file that is not there.
PackageInfo check_package(const fs::path& package);

// Checks the package, then unpacks it into the new folder `dest`, checking every file against
// the manifest as it goes. `on_entry(n)` runs after the n-th entry. Throws lirra::Error; what
// was unpacked stays for the caller to remove.
PackageInfo extract_package(const fs::path& package, const fs::path& dest,
                            const std::function<void(std::size_t)>& on_entry = {});

// A file that a run of the program writes into its folder (a log, the synthesis test's WAV),
// by its path relative to the folder; never packaged.
bool is_run_diagnostic(const std::string& name);

// The entry-name rule on its own: a relative path without "..", empty or "." parts.
bool is_safe_entry_path(std::string_view path);
// A link at `path` to `target` stays inside the package folder.
bool is_safe_link(std::string_view path, std::string_view target);

}  // namespace lirra::release
