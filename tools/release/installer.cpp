#include "installer.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "base/sha256.h"
#include "package_archive.h"
#include "store/paths.h"
#include "updates/release_signature.h"
#include "updates/running_copy.h"

namespace lirra::release {

namespace {

using updates::InstallLayout;

constexpr const char* DESKTOP_NAME = "lirra.desktop";
constexpr const char* ICON_NAME = "lirra.png";
constexpr auto HOOK_TIMEOUT = std::chrono::seconds(60);

fs::path desktop_entry_path() {
  return data_root() / "applications" / DESKTOP_NAME;
}
fs::path icon_path() {
  return data_root() / "icons" / "hicolor" / "256x256" / "apps" / ICON_NAME;
}

// Desktop-entry quoting of one Exec argument.
std::string exec_quoted(const std::string& arg) {
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string desktop_entry(const InstallLayout& layout) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Lirra\n"
         "GenericName=Text to Speech\n"
         "Comment=Type a line and hear it in a voice; read your stream aloud\n"
         "Exec=" +
         exec_quoted(layout.launcher().string()) +
         "\n"
         "Icon=lirra\n"
         "Terminal=false\n"
         "Categories=AudioVideo;Audio;\n";
}

// Replaces `path` with a link to `target` in one rename.
void link_atomically(const fs::path& target, const fs::path& path) {
  const fs::path temp =
      unique_temp_name(path.parent_path(), "." + path.filename().string() + ".", ".link");
  fs::create_symlink(target, temp);
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw Error("Cannot switch " + path.string() + ": " + ec.message());
  }
}

std::optional<fs::path> current_target(const InstallLayout& layout) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(layout.current(), ec);
  if (ec) return std::nullopt;
  return layout.root / target;
}

// Partial folders and links that an interrupted run left behind.
void remove_leftovers(const InstallLayout& layout) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(layout.root, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".partial") || name.ends_with(".link")) fs::remove_all(entry.path(), ec);
  }
}

// Every application folder no copy runs from, except `keep`, and the staged packages.
void remove_old_versions(const InstallLayout& layout, const std::vector<fs::path>& keep) {
  updates::remove_unused_folders(layout, keep);
  std::error_code ec;
  fs::remove_all(layout.staging(), ec);
}

// Puts the unpacked `partial` in place as the folder of `version`. A folder of that version
// already there (a reinstall) is swapped out in one step and set aside: a copy running from it
// finds the same version's files at the same path, and the old tree goes once that copy exits.
fs::path place_folder(const InstallLayout& layout, const fs::path& partial,
                      const std::string& version) {
  const fs::path folder = layout.app_folder(version);
  if (!fs::exists(fs::symlink_status(folder))) {
    fs::rename(partial, folder);
    return folder;
  }
  const fs::path aside = unique_temp_name(layout.root, "." + folder.filename().string() + "-",
                                          updates::RETIRED_SUFFIX);
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) {
    fs::rename(partial, aside);
  } else {
    // No atomic exchange on this file system: two renames, a moment apart.
    fs::rename(folder, aside);
    fs::rename(partial, folder);
  }
  return folder;
}

struct Staged {
  fs::path folder;
  std::string version;
};

// Unpacks beside the installed versions under a temp name, checks that its program starts there
// and puts it in place. A failure removes what it unpacked and changes nothing else.
Staged stage(const InstallLayout& layout, const fs::path& package,
             const std::optional<std::string>& expected_version, const char* hook,
             const std::function<void(std::size_t)>& on_entry,
             const std::function<void()>& unpacked) {
  remove_leftovers(layout);
  const fs::path partial = unique_temp_name(layout.root, ".app-", ".partial");
  std::error_code ec;
  PackageInfo info;
  try {
    info = extract_package(package, partial, on_entry);
    if (expected_version && info.version != *expected_version) {
      throw Error("The package holds version " + info.version + ", the feed promised " +
                  *expected_version + ".");
    }
    if (unpacked) unpacked();
    ProcessSpec spec;
    spec.program = partial / updates::APP_PROGRAM;
    spec.args = {hook};
    spec.working_dir = partial;
    const ProcessResult result = run_process(spec, HOOK_TIMEOUT);
    if (result.exit_code != 0) {
      throw Error("Lirra " + info.version + " does not start" +
                  (result.start_error.empty() ? "." : ": " + result.start_error));
    }
  } catch (...) {
    fs::remove_all(partial, ec);
    throw;
  }
  return {place_folder(layout, partial, info.version), info.version};
}

}  // namespace

const char* to_string(ApplyStep step) {
  switch (step) {
    case ApplyStep::Verified:
      return "verified";
    case ApplyStep::Unpacking:
      return "unpacking";
    case ApplyStep::Unpacked:
      return "unpacked";
    case ApplyStep::Started:
      return "started";
    case ApplyStep::Switched:
      return "switched";
    case ApplyStep::Cleaned:
      return "cleaned";
  }
  return "";
}

void log_line(const InstallLayout& layout, const std::string& text) noexcept {
  try {
    const std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", std::localtime(&now));
    std::ofstream out(layout.root / "update.log", std::ios::app);
    out << stamp << " " << text << "\n";
  } catch (...) {
  }
}

std::string install_package(const InstallLayout& layout, const fs::path& package) {
  std::error_code ec;
  if (!fs::exists(layout.marker(), ec)) {
    for (const auto& entry : fs::directory_iterator(layout.root, ec)) {
      if (entry.path() != layout.lock_file()) {
        throw Error(layout.root.string() + " exists and was not made by the Lirra installer.");
      }
    }
  }
  fs::create_directories(layout.root);
  write_json_file(layout.marker(), Json{{"installed_by", "lirra-update"},
                                        {"desktop_entry", desktop_entry_path().string()},
                                        {"icon", icon_path().string()}});
  const auto previous = current_target(layout);
  const Staged staged = stage(layout, package, std::nullopt, updates::HOOK_INSTALL, {}, {});
  link_atomically(staged.folder.filename(), layout.current());
  if (!fs::exists(fs::symlink_status(layout.launcher()))) {
    link_atomically(fs::path("current") / updates::APP_PROGRAM, layout.launcher());
  }
  fs::create_directories(desktop_entry_path().parent_path());
  write_file_atomic(desktop_entry_path(), desktop_entry(layout));
  const fs::path icon = staged.folder / "branding" / ICON_NAME;
  if (is_file(icon)) {
    fs::create_directories(icon_path().parent_path());
    fs::copy_file(icon, icon_path(), fs::copy_options::overwrite_existing);
  }
  std::vector<fs::path> keep{staged.folder};
  if (previous) keep.push_back(*previous);
  remove_old_versions(layout, keep);
  log_line(layout, "installed " + staged.version);
  return staged.version;
}

void uninstall(const InstallLayout& layout) {
  const auto marker = read_json_file(layout.marker());
  if (!marker || !marker->is_object()) {
    throw Error("No Lirra install made by the installer in " + layout.root.string() + ".");
  }
  ProcessSpec hook;
  hook.program = layout.launcher();
  hook.args = {updates::HOOK_UNINSTALL};
  hook.working_dir = layout.root;
  (void)run_process(hook, HOOK_TIMEOUT);
  // Only the two files the installer writes, whatever else the marker may say.
  for (const auto& [key, name] : {std::pair{"desktop_entry", DESKTOP_NAME}, {"icon", ICON_NAME}}) {
    const auto it = marker->find(key);
    if (it == marker->end() || !it->is_string()) continue;
    const fs::path path = it->get<std::string>();
    std::error_code ec;
    if (path.filename() == name) fs::remove(path, ec);
  }
  fs::remove_all(layout.root);
}

std::string apply_update(const InstallLayout& layout, const ApplyRequest& request) {
  const auto step = [&](ApplyStep s) {
    if (request.after_step) request.after_step(s);
  };
  if (sha256_file_hex(request.package) != request.sha256) {
    std::error_code ec;
    fs::remove(request.package, ec);
    throw Error("The update package does not match the feed's SHA-256.");
  }
  const auto signature = read_file(updates::signature_file_name(request.package.string()));
  if (!signature ||
      !updates::verify_release_signature(updates::package_statement(request.sha256), *signature)) {
    std::error_code ec;
    fs::remove(request.package, ec);
    throw Error("The update package's signature is missing or wrong.");
  }
  step(ApplyStep::Verified);
  const auto previous = current_target(layout);
  const Staged staged = stage(
      layout, request.package, request.version, updates::HOOK_UPDATED,
      [&](std::size_t n) {
        if (n == 2) step(ApplyStep::Unpacking);
      },
      [&] { step(ApplyStep::Unpacked); });
  step(ApplyStep::Started);
  link_atomically(staged.folder.filename(), layout.current());
  step(ApplyStep::Switched);
  std::vector<fs::path> keep{staged.folder};
  if (previous) keep.push_back(*previous);
  remove_old_versions(layout, keep);
  step(ApplyStep::Cleaned);
  return staged.version;
}

}  // namespace lirra::release
