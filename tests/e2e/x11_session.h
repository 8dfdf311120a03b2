#pragma once

// A private X server (Xvfb) on a free display number, with the few things a desktop test does to
// it: find a window, send it real mouse and key input (xdotool) and ask it to close the way a
// window manager does (WM_DELETE_WINDOW).

#include <X11/Xlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/process.h"

namespace lirra::testing {

class XvfbSession {
 public:
  // Starts Xvfb on the first display number from `first` whose lock and socket are free.
  explicit XvfbSession(int first = 140) {
    for (int n = first; n < first + 100 && !server_; ++n) {
      if (exists("/tmp/.X" + std::to_string(n) + "-lock") ||
          exists("/tmp/.X11-unix/X" + std::to_string(n))) {
        continue;
      }
      ProcessSpec spec;
      spec.program = "/usr/bin/Xvfb";
      spec.args = {":" + std::to_string(n), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
      auto server = ChildProcess::start(spec);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < until && server->running() &&
             (!exists("/tmp/.X11-unix/X" + std::to_string(n)) || lock_owner(n) <= 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // Another server may have taken the number at the same moment: the lock names the owner.
      if (server->running() && lock_owner(n) == server->pid()) {
        number_ = n;
        server_ = std::move(server);
      }
    }
  }

  bool ok() const { return server_ != nullptr; }
  std::string display() const { return ":" + std::to_string(number_); }

  // The environment of a program that shows its windows here.
  std::vector<std::string> env_with(const std::vector<std::string>& extra) const {
    std::vector<std::string> dropped{"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="};
    for (const auto& entry : extra) dropped.push_back(entry.substr(0, entry.find('=') + 1));
    std::vector<std::string> env;
    for (const auto& entry : env_snapshot()) {
      bool keep = true;
      for (const auto& name : dropped) keep = keep && !entry.starts_with(name);
      if (keep) env.push_back(entry);
    }
    env.push_back("DISPLAY=" + display());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  ProcessResult xdotool(const std::vector<std::string>& args) const {
    ProcessSpec spec;
    spec.program = "/usr/bin/xdotool";
    spec.args = args;
    spec.env = env_with({});
    return run_process(spec, std::chrono::seconds(10));
  }

  // The first window whose title matches the pattern, waiting up to `timeout`.
  std::optional<std::string> find_window(const std::string& title_pattern,
                                         std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      const auto found = xdotool({"search", "--onlyvisible", "--name", title_pattern});
      if (found.exit_code == 0 && !found.out.empty()) {
        return found.out.substr(0, found.out.find('\n'));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  void click(const std::string& window, int x, int y) const {
    xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    xdotool({"click", "1"});
  }

  // What a window manager sends when the user presses the window's close button.
  bool request_close(const std::string& window) const {
    Display* dpy = XOpenDisplay(display().c_str());
    if (!dpy) return false;
    const Window target = static_cast<Window>(std::stoul(window));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(dpy, target, False, NoEventMask, &event);
    XFlush(dpy);
    XCloseDisplay(dpy);
    return sent != 0;
  }

 private:
  static int lock_owner(int n) {
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    int pid = -1;
    lock >> pid;
    return pid;
  }

  static bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  int number_ = -1;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace lirra::testing
