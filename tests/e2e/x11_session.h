#pragma once

// A private X server (Xvfb) on a display number of its own choosing, with the few things a desktop
// test does to it: find a window, send it real mouse and key input (xdotool) and ask it to close
// the way a window manager does (WM_DELETE_WINDOW).

#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/files.h"
#include "base/process.h"

namespace lirra::testing {

// The main window's title, as xdotool searches for it.
inline constexpr const char* MAIN_WINDOW_TITLE = "^Lirra 0\\.15\\.0$";

class XvfbSession {
 public:
  // Xvfb picks a free display number itself (-displayfd) and writes it once it accepts clients,
  // so parallel tests never race for a number. -noreset: a desktop's server does not restart
  // when its last client leaves, and a test that reconnects must not meet that restart.
  //
  // Keys::desktop keeps the stock keymap, where the X server itself takes Ctrl+Alt+F1..F12 (it
  // switches virtual terminals). Keys::fkeys_to_clients is a desktop with that switching turned
  // off, so those chords reach the clients that grab them.
  enum class Keys { desktop, fkeys_to_clients };
  // `screen`: the screen's size and depth, as Xvfb's -screen option takes it.
  explicit XvfbSession(Keys keys = Keys::desktop, const std::string& screen = "1280x1024x24") {
    const std::string number_file = dir_.path() / "display";
    std::string xkb_dir;
    if (keys == Keys::fkeys_to_clients) xkb_dir = " -xkbdir " + keymap_without_vt_switching();
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c",
                 "exec /usr/bin/Xvfb -displayfd 3 -screen 0 " + screen + " -nolisten tcp -noreset" +
                     xkb_dir + " 3>\"$0\"",
                 number_file};
    server_ = ChildProcess::start(spec);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until && server_->running()) {
      std::ifstream in(number_file);
      std::string line;
      if (std::getline(in, line) && !in.eof() && !line.empty()) {
        number_ = std::stoi(line);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    server_.reset();
  }

  // SIGTERM lets the server remove its lock file and socket.
  ~XvfbSession() {
    if (!server_) return;
    ::kill(server_->pid(), SIGTERM);
    server_->wait_for(std::chrono::seconds(5));
  }
  XvfbSession(const XvfbSession&) = delete;
  XvfbSession& operator=(const XvfbSession&) = delete;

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
  // The system's keymap data with the function keys defined without the server's terminal
  // switching (the keymap option "srvrkeys:none", which this Xvfb cannot change once running).
  std::string keymap_without_vt_switching() const {
    namespace fs = std::filesystem;
    const fs::path system_dir = "/usr/share/X11/xkb";
    const fs::path dir = dir_.path() / "xkb";
    fs::create_directories(dir / "symbols");
    for (const auto& entry : fs::directory_iterator(system_dir)) {
      if (entry.path().filename() != "symbols") {
        fs::create_directory_symlink(entry.path(), dir / entry.path().filename());
      }
    }
    for (const auto& entry : fs::directory_iterator(system_dir / "symbols")) {
      if (entry.path().filename() != "pc") {
        fs::create_symlink(entry.path(), dir / "symbols" / entry.path().filename());
      }
    }
    std::string pc = read_file(system_dir / "symbols" / "pc").value_or("");
    const std::string vt_keys = "srvr_ctrl(fkey2vt)";
    if (const auto at = pc.find(vt_keys); at != std::string::npos) {
      pc.replace(at, vt_keys.size(), "srvr_ctrl(no_srvr_keys)");
    }
    write_file_atomic(dir / "symbols" / "pc", pc);
    return dir.string();
  }

  TempDir dir_{"lirra_xvfb_"};
  int number_ = -1;
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace lirra::testing
