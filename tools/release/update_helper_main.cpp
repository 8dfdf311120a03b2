// lirra-update: installs a package for this user, removes that install again, and applies a
// downloaded update once the application has exited.
//
//   lirra-update install PACKAGE [--root DIR]
//   lirra-update uninstall [--root DIR]
//   lirra-update apply --root DIR --package FILE --sha256 HEX --version V --wait-pid PID
//                      [-- RESTART-ARGS...]
//
// LIRRA_UPDATE_HELPER_STOP_AT=<step> makes apply kill itself after that step, so tests can show
// that an interrupted update leaves a working install.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <thread>

#include "base/env.h"
#include "base/error.h"
#include "base/file_lock.h"
#include "base/process.h"
#include "base/text.h"
#include "installer.h"

namespace {

using namespace lirra;
using release::log_line;
using namespace std::chrono_literals;

constexpr auto EXIT_WAIT = 120s;

struct Args {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  std::vector<std::string> restart_args;
};

Args parse_args(int argc, char** argv) {
  Args args;
  if (argc > 1) args.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      args.restart_args.assign(argv + i + 1, argv + argc);
      break;
    }
    if (arg.starts_with("--") && i + 1 < argc) {
      args.options[arg.substr(2)] = argv[++i];
    } else {
      args.positional.push_back(arg);
    }
  }
  return args;
}

updates::InstallLayout layout_from(const Args& args) {
  const auto it = args.options.find("root");
  return it == args.options.end() ? updates::default_install_layout()
                                  : updates::InstallLayout{it->second};
}

bool process_alive(int pid) {
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool wait_for_exit(int pid) {
  const auto until = std::chrono::steady_clock::now() + EXIT_WAIT;
  while (process_alive(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// One installer or helper at a time per install, for as long as the lock is kept.
FileLock lock_install(const updates::InstallLayout& layout) {
  return FileLock(layout.lock_file());
}

int apply(const Args& args) {
  const updates::InstallLayout layout = layout_from(args);
  const auto option = [&](const char* name) {
    const auto it = args.options.find(name);
    return it == args.options.end() ? std::string() : it->second;
  };
  const auto pid = parse_int(option("wait-pid"));
  if (!pid || *pid <= 0 || option("package").empty() || option("sha256").empty() ||
      option("version").empty()) {
    std::fprintf(stderr, "lirra-update apply: missing or bad options\n");
    return 2;
  }
  if (!wait_for_exit(static_cast<int>(*pid))) {
    log_line(layout, "update not applied: the application did not exit");
    return 3;
  }
  const FileLock install_lock = lock_install(layout);
  const std::string stop_at = env_get_or("LIRRA_UPDATE_HELPER_STOP_AT", "");
  release::ApplyRequest request{.package = option("package"),
                                .sha256 = option("sha256"),
                                .version = option("version"),
                                .after_step = [&](release::ApplyStep step) {
                                  if (stop_at == release::to_string(step)) ::raise(SIGKILL);
                                }};
  int code = 0;
  try {
    log_line(layout, "updated to " + release::apply_update(layout, request));
  } catch (const std::exception& e) {
    log_line(layout, std::string("update failed, keeping the installed version: ") + e.what());
    code = 1;
  }
  // The application comes back either way: the new version, or the old one when that failed.
  ProcessSpec restart;
  restart.program = layout.launcher();
  restart.args = args.restart_args;
  restart.working_dir = layout.root;
  std::string error;
  if (!start_detached(restart, error)) log_line(layout, "restart failed: " + error);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  try {
    if (args.command == "install" && args.positional.size() == 1) {
      const FileLock install_lock = lock_install(layout_from(args));
      const std::string version = release::install_package(layout_from(args), args.positional[0]);
      std::printf("Installed Lirra %s in %s\n", version.c_str(), layout_from(args).root.c_str());
      return 0;
    }
    if (args.command == "uninstall" && args.positional.empty()) {
      release::uninstall(layout_from(args));
      std::printf("Removed Lirra from %s (your data folder is kept)\n",
                  layout_from(args).root.c_str());
      return 0;
    }
    if (args.command == "apply") return apply(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lirra-update: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr,
               "usage: lirra-update install PACKAGE [--root DIR]\n"
               "       lirra-update uninstall [--root DIR]\n"
               "       lirra-update apply --root DIR --package FILE --sha256 HEX --version V "
               "--wait-pid PID [-- ARGS...]\n");
  return 2;
}
