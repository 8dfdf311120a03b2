// Global hotkey latency: from a chord's key press reaching the X server to its callback running
// on the UI thread (a Qt event loop), against a no-op posted onto the same loop from another
// thread in the same run. Target: under 5 ms median. Also the process's CPU use while the
// manager waits for a chord that never comes: its thread blocks on the X connection.
//
// Needs an X display (bench/run_hotkey_bench.sh starts a private Xvfb). The presses are
// XTEST fake key events, which enter the server like a keyboard's.
//
// Usage: hotkey_latency_bench [rounds]   (default 200)

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "hotkeys/hotkey_manager.h"

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

// Hands the UI thread's "it ran" to the driver thread.
class Arrival {
 public:
  void mark() {
    {
      const std::lock_guard lock(mutex_);
      at_ = Clock::now();
      arrived_ = true;
    }
    cv_.notify_all();
  }
  // Waits for the next mark; its time, or nullopt after 2 s.
  std::optional<Clock::time_point> wait() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(2), [this] { return arrived_; })) return {};
    arrived_ = false;
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool arrived_ = false;
  Clock::time_point at_;
};

void post_to_ui(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

double median_ms(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  QCoreApplication app(argc, argv);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "no X display (run bench/run_hotkey_bench.sh)\n");
    return 1;
  }
  const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
  const KeyCode key = XKeysymToKeycode(dpy, XK_F8);

  Arrival arrival;
  lirra::hotkeys::HotkeyManager manager(post_to_ui);
  manager.bind("ctrl+shift+f8", [&arrival] { arrival.mark(); });
  manager.start();
  if (!manager.failed().empty() || manager.unavailable()) {
    std::fprintf(stderr, "ctrl+shift+f8 did not register\n");
    return 1;
  }

  // Idle: the manager waits for a chord that never comes.
  const double idle_s = 3.0;
  const double cpu_before = process_cpu_s();
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_s));
  const double idle_cpu_ms = (process_cpu_s() - cpu_before) * 1000.0;

  std::vector<double> hotkey_ms;
  std::vector<double> posted_ms;
  int lost = 0;
  std::thread driver([&] {
    XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
    XSync(dpy, False);
    for (int i = 0; i < rounds; ++i) {
      // The chord.
      const auto pressed = Clock::now();
      XTestFakeKeyEvent(dpy, key, True, CurrentTime);
      XFlush(dpy);
      if (const auto ran = arrival.wait()) {
        hotkey_ms.push_back(std::chrono::duration<double, std::milli>(*ran - pressed).count());
      } else {
        ++lost;
      }
      XTestFakeKeyEvent(dpy, key, False, CurrentTime);
      XSync(dpy, False);
      // The baseline: a no-op posted onto the same loop.
      const auto posted = Clock::now();
      post_to_ui([&arrival] { arrival.mark(); });
      if (const auto ran = arrival.wait()) {
        posted_ms.push_back(std::chrono::duration<double, std::milli>(*ran - posted).count());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
    XSync(dpy, False);
    post_to_ui([] { QCoreApplication::quit(); });
  });
  app.exec();
  driver.join();
  manager.stop();
  XCloseDisplay(dpy);

  const double hotkey = median_ms(hotkey_ms);
  const double posted = median_ms(posted_ms);
  std::printf("rounds: %d (%d presses lost)\n", rounds, lost);
  std::printf("chord press -> callback on the UI thread: median %.3f ms (target < 5 ms)\n", hotkey);
  std::printf("posted no-op -> run on the UI thread:      median %.3f ms\n", posted);
  std::printf("ratio chord / posted no-op: %.1f\n", posted > 0 ? hotkey / posted : 0.0);
  std::printf("process CPU while idle with the manager running: %.1f ms over %.0f s\n", idle_cpu_ms,
              idle_s);
  return lost == 0 ? 0 : 1;
}
