// lirra: the desktop program. Prepares the process, then runs a headless mode or the window.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "app/headless.h"
#include "app/run_window.h"
#include "base/env.h"
#include "store/paths.h"
#include "synthesis/engine_factory.h"
#include "synthesis/models.h"
#include "updates/updater.h"

namespace {

[[noreturn]] void open_window(int argc, char** argv) {
  try {
    lirra::run_window(argc, argv);
  } catch (const std::exception& e) {
    lirra::app::write_error_log(lirra::base_dir(),
                                std::string("Window failed: ") + e.what() + "\n");
    throw;
  }
  // Background threads may still be blocked in a download or a child program: end now.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lirra::app;
  lirra::env_hide_private();  // pairing codes never reach a program started later
#ifdef SIGPIPE
  // A write to a peer that left (the X server at logout, a closed socket) is an error to handle,
  // not a silent death of the process. Programs started later get the default back.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  lirra::bootstrap(argc, argv);  // the installer's start-up hook: ends the process for its steps
  lirra::models::set_hub_client_defaults();
  const auto app_dir = lirra::base_dir();
  redirect_missing_std_streams(app_dir);
  lirra::engine_timeouts();  // the synthesis time-outs are read once, at start

  switch (mode_from_args(argc, argv)) {
    case Mode::selftest:
      return run_selftest(app_dir);
    case Mode::synthtest:
      return run_synthtest(app_dir);
    case Mode::window:
      break;
  }
  open_window(argc, argv);
}
