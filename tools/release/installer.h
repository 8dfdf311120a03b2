#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updates/install_layout.h"

// The user-local installer and the apply step of updates, over the layout in install_layout.h.
namespace lirra::release {

namespace fs = std::filesystem;

// Installs a package for this user: a versioned application folder, the `current` link, the
// launcher, the installer's marker, and a desktop entry and icon in the XDG places. Installing
// over an install switches it to the package's version. Returns the version. Throws lirra::Error.
std::string install_package(const updates::InstallLayout& layout, const fs::path& package);

// Removes what install_package made; the data folder is never touched. Throws lirra::Error
// when `layout` holds no install made by the installer.
void uninstall(const updates::InstallLayout& layout);

// The steps of an update, in order; a test may stop the helper after any of them.
enum class ApplyStep { Verified, Unpacking, Unpacked, Started, Switched, Cleaned };
const char* to_string(ApplyStep step);

struct ApplyRequest {
  fs::path package;
  std::string sha256;   // from the feed
  std::string version;  // from the feed
  std::function<void(ApplyStep)> after_step;
};

// Checks the package against the feed's hash, unpacks it beside the running version, makes sure
// the new program starts, then switches `current` over in one rename. Anything short of the
// switch leaves the old version in place. Returns the new version. Throws lirra::Error.
std::string apply_update(const updates::InstallLayout& layout, const ApplyRequest& request);

// Appends a line to the install's update.log; never throws.
void log_line(const updates::InstallLayout& layout, const std::string& text) noexcept;

}  // namespace lirra::release
