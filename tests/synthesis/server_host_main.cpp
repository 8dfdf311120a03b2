// A small application for the process-hygiene tests: loads the resident server engine (from the
// environment it is given), writes "ready PID" to the file named by argv[1] and waits to be
// killed. With "restart" as argv[2] it first kills its server, lets a line start the background
// restart, and writes "recovered PID" once the new server, started by the restart thread, has
// served a line after that thread ended.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/files.h"
#include "built_app.h"
#include "library/voices.h"
#include "synthesis/vox_server_engine.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc < 2) return 2;
  const std::string report = argv[1];
  const bool restart = argc > 2 && std::string(argv[2]) == "restart";

  std::atomic<bool> recovered{false};
  lirra::VoxServerEngine engine;
  engine.load([&](const std::string& text) { recovered = text == "Fast-mode server recovered."; },
              nullptr, "cpu");
  lirra::write_file_atomic(report, "ready " + std::to_string(*engine.server_pid()) + "\n");
  if (restart) {
    lirra::voices::add_voice("Host", lirra::testing::preset_clip("male1"), 30.0, "Hello there.");
    ::kill(*engine.server_pid(), SIGKILL);
    while (engine.loaded()) std::this_thread::sleep_for(10ms);
    engine.synthesize("Start the restart.", lirra::voices::ref_for("Host"));
    while (engine.restarting()) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);  // the restart thread is gone by now
    if (!engine.loaded()) return 1;
    engine.synthesize("Served by the new server.", lirra::voices::ref_for("Host"));
    if (!recovered) return 1;
    lirra::write_file_atomic(report, "recovered " + std::to_string(*engine.server_pid()) + "\n");
  }
  for (;;) ::pause();
}
