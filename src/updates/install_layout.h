#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Where the installer puts Lirra for one user:
//
//   {XDG data home}/lirra/
//     .lirra-install.json     the installer's marker: what it installed, for the uninstaller
//     app-0.15.0/             one folder per version, each a whole application folder
//     current -> app-0.15.0   the version that runs; switched by renaming a new link over it
//     lirra -> current/lirra  the stable launcher the menu entry starts
//     packages/               downloaded packages waiting to be applied
namespace lirra::updates {

namespace fs = std::filesystem;

inline constexpr const char* INSTALL_FOLDER = "lirra";
inline constexpr const char* INSTALL_MARKER = ".lirra-install.json";
// Inside every packaged application folder: id, version and every file's size and SHA-256.
inline constexpr const char* PACKAGE_MANIFEST = "lirra-package.json";
inline constexpr const char* APP_PROGRAM = "lirra";
inline constexpr const char* HELPER_PROGRAM = "lirra-update";
inline constexpr const char* APP_FOLDER_PREFIX = "app-";

// The installer's own start-up arguments: the installer and the apply helper run the program
// with one of them to see that it starts; the start-up hook answers and ends the process.
inline constexpr const char* HOOK_INSTALL = "--lirra-install";
inline constexpr const char* HOOK_UPDATED = "--lirra-updated";
inline constexpr const char* HOOK_UNINSTALL = "--lirra-uninstall";

struct InstallLayout {
  fs::path root;

  fs::path marker() const { return root / INSTALL_MARKER; }
  fs::path current() const { return root / "current"; }
  fs::path launcher() const { return root / APP_PROGRAM; }
  fs::path staging() const { return root / "packages"; }
  // Held by the installer and the apply helper, one at a time.
  fs::path lock_file() const { return root / ".lirra-update.lock"; }
  fs::path app_folder(const std::string& version) const {
    return root / (APP_FOLDER_PREFIX + version);
  }
};

// {XDG data home}/lirra.
InstallLayout default_install_layout();

// The install that `app_dir` is a versioned folder of, when the installer made it; nullopt for
// a build tree or any other copy.
std::optional<InstallLayout> install_of(const fs::path& app_dir);

// The version recorded in an application folder's package manifest.
std::optional<std::string> app_folder_version(const fs::path& app_dir);

}  // namespace lirra::updates
