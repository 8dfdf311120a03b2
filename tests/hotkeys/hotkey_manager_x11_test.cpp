// The hotkey manager against a real X server of its own (Xvfb), with chords typed by xdotool:
// what the X server delivers to the grabs, and what another X client holding a chord does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "e2e/x11_session.h"
#include "hotkeys/hotkey_manager.h"
#include "test_env.h"

// After gtest and our headers: Xlib's macros (None, Status) clash with their names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace lirra::hotkeys {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path GRABBER = fs::path(LIRRA_TEST_BIN_DIR) / "x_key_grabber";

// The test thread plays the UI thread: posted callbacks wait here until it drains them.
class PostedCalls {
 public:
  PostFn poster() {
    return [this](std::function<void()> fn) {
      const std::lock_guard lock(mutex_);
      calls_.push_back(std::move(fn));
    };
  }
  // Runs what was posted until `done` holds or 15 s pass.
  bool drain_until(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::deque<std::function<void()>> calls;
      {
        const std::lock_guard lock(mutex_);
        calls.swap(calls_);
      }
      if (calls.empty()) std::this_thread::sleep_for(10ms);
      for (auto& call : calls) call();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
};

class HotkeyManagerX11 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x->ok()) << "Xvfb did not start"; }

  // Binds each combo to a counter of its own.
  void bind_all(HotkeyManager& manager, std::initializer_list<std::string> combos) {
    for (const auto& combo : combos) {
      manager.bind(combo, [this, combo] {
        EXPECT_EQ(std::this_thread::get_id(), test_thread) << "callback ran off the UI thread";
        ++fired[combo];
      });
    }
  }

  void key(const std::string& chord) { x->xdotool({"key", chord}); }

  // Presses the sentinel chord and drains until it arrives: X delivers in order, so everything
  // typed before it has been handled by then.
  void settle(const std::string& sentinel_chord, const std::string& sentinel_combo) {
    const int before = fired[sentinel_combo];
    key(sentinel_chord);
    ASSERT_TRUE(posted.drain_until([&] { return fired[sentinel_combo] > before; }))
        << "the sentinel chord never fired";
  }

  // Whether another client can grab Ctrl+Alt+KEY now.
  int try_grab(const std::string& keysym) {
    ProcessSpec spec;
    spec.program = GRABBER;
    spec.args = {"try", keysym};
    spec.env = x->env_with({});
    return run_process(spec, 10s).exit_code;
  }

  std::unique_ptr<testing::XvfbSession> x =
      std::make_unique<testing::XvfbSession>(testing::XvfbSession::Keys::fkeys_to_clients);
  testing::ScopedEnv display{"DISPLAY", x->display()};
  PostedCalls posted;
  std::map<std::string, int> fired;
  const std::thread::id test_thread = std::this_thread::get_id();
};

TEST_F(HotkeyManagerX11, BoundChordsFireOnceThroughPostEvenWhenHeldAndWithLocksOn) {
  HotkeyManager manager(posted.poster());
  bind_all(manager, {"ctrl+alt+f8", "Ctrl + Alt + F9", "ctrl+shift+k"});
  manager.start();
  EXPECT_TRUE(manager.failed().empty());
  EXPECT_TRUE(manager.invalid().empty());
  EXPECT_FALSE(manager.unavailable());

  key("ctrl+alt+F8");
  ASSERT_TRUE(posted.drain_until([&] { return fired["ctrl+alt+f8"] == 1; }));

  // Held for well past the auto-repeat delay: still one press.
  x->xdotool({"keydown", "ctrl+alt+F9"});
  std::this_thread::sleep_for(1500ms);
  x->xdotool({"keyup", "F9"});
  x->xdotool({"keyup", "ctrl+alt"});
  // An unbound chord and a bound key with other modifiers do nothing.
  key("ctrl+alt+F7");
  key("ctrl+alt+k");
  settle("ctrl+shift+k", "ctrl+shift+k");
  EXPECT_EQ(fired["Ctrl + Alt + F9"], 1);
  EXPECT_EQ(fired["ctrl+alt+f8"], 1);

  // Num Lock on does not hide the chord.
  key("Num_Lock");
  key("ctrl+alt+F8");
  settle("ctrl+shift+k", "ctrl+shift+k");
  EXPECT_EQ(fired["ctrl+alt+f8"], 2);
  key("Num_Lock");

  manager.stop();
  key("ctrl+alt+F8");
  std::this_thread::sleep_for(300ms);
  posted.drain_until([] { return true; });
  EXPECT_EQ(fired["ctrl+alt+f8"], 2) << "a stopped manager still fired";
}

TEST_F(HotkeyManagerX11, ChordsHeldByAnotherClientAreListedAndTheRestStillFire) {
  TempDir dir("lirra_grab_");
  ProcessSpec hold;
  hold.program = GRABBER;
  hold.env = x->env_with({});
  auto holders = std::vector<std::unique_ptr<ChildProcess>>{};
  for (const char* keysym : {"F10", "F11"}) {
    hold.args = {"hold", keysym, (dir.path() / keysym).string()};
    holders.push_back(ChildProcess::start(hold));
  }
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (!(fs::exists(dir.path() / "F10") && fs::exists(dir.path() / "F11")) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(fs::exists(dir.path() / "F10") && fs::exists(dir.path() / "F11"));

  HotkeyManager manager(posted.poster());
  bind_all(manager, {"ctrl+alt+f10", "ctrl+alt+f8", "ctrl+bogus", "ctrl+alt+f11", "alt+shift"});
  manager.start();
  EXPECT_EQ(manager.failed(), (std::vector<std::string>{"ctrl+alt+f10", "ctrl+alt+f11"}));
  EXPECT_EQ(manager.invalid(), (std::vector<std::string>{"ctrl+bogus", "alt+shift"}));
  key("ctrl+alt+F8");
  ASSERT_TRUE(posted.drain_until([&] { return fired["ctrl+alt+f8"] == 1; }));

  // stop releases the grabs: another client can take them now, and not before.
  EXPECT_EQ(try_grab("F8"), 3);
  manager.stop();
  EXPECT_EQ(try_grab("F8"), 0);
}

TEST_F(HotkeyManagerX11, StopReturnsPromptlyInEveryState) {
  {
    HotkeyManager never_started(posted.poster());
    never_started.stop();
  }
  {
    HotkeyManager nothing_bound(posted.poster());
    nothing_bound.start();
    nothing_bound.stop();
  }
  // Every binding refused or invalid: the thread has already ended.
  TempDir dir("lirra_grab_");
  ProcessSpec hold;
  hold.program = GRABBER;
  hold.args = {"hold", "F10", (dir.path() / "ready").string()};
  hold.env = x->env_with({});
  auto holder = ChildProcess::start(hold);
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (!fs::exists(dir.path() / "ready") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  HotkeyManager all_failed(posted.poster());
  bind_all(all_failed, {"ctrl+alt+f10", "nonsense"});
  all_failed.start();
  EXPECT_EQ(all_failed.failed().size(), 1u);
  const auto before = std::chrono::steady_clock::now();
  all_failed.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST_F(HotkeyManagerX11, AnXServerThatGoesAwayWhileGrabsAreHeldLeavesAStoppableManager) {
  HotkeyManager manager(posted.poster());
  bind_all(manager, {"ctrl+alt+f8"});
  manager.start();
  ASSERT_TRUE(manager.failed().empty());
  x.reset();  // the X server ends
  std::this_thread::sleep_for(200ms);
  const auto before = std::chrono::steady_clock::now();
  manager.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);
}

// With the stock keymap the X server switches terminals on Ctrl+Alt+F1..F12 and hands the chord
// to no client: a grab would succeed and never fire, so the chord is refused with that reason,
// not listed as held by another program.
TEST(HotkeyManagerStockKeymap, ChordsTheServerActsOnItselfAreRefusedWithTheReason) {
  testing::XvfbSession x;
  ASSERT_TRUE(x.ok());
  const testing::ScopedEnv display("DISPLAY", x.display());
  HotkeyManager manager([](std::function<void()>) {});
  for (const char* combo :
       {"ctrl+alt+f8", "ctrl+alt+home", "ctrl+shift+f8", "ctrl+alt+backspace", "ctrl+alt+f12"}) {
    manager.bind(combo, [] {});
  }
  manager.start();
  EXPECT_TRUE(manager.failed().empty());
  EXPECT_EQ(manager.refused(), (std::vector<Refusal>{{"ctrl+alt+f8", GrabResult::switches_vt},
                                                     {"ctrl+alt+f12", GrabResult::switches_vt}}));
  manager.stop();
}

// Presses Ctrl+Shift and a key given by its X keycode, as a keyboard sends it (XTest).
void press_with_ctrl_shift(const std::string& display, unsigned keycode) {
  Display* dpy = XOpenDisplay(display.c_str());
  ASSERT_NE(dpy, nullptr);
  const KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L);
  const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
  for (const unsigned code : {unsigned(ctrl), unsigned(shift), keycode}) {
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  }
  for (const unsigned code : {keycode, unsigned(shift), unsigned(ctrl)}) {
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  }
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

// A macro pad's F13..F24 send the keys X calls FK13..FK24 (keycodes 191..202), which the stock
// keymap maps to XF86Tools, XF86Launch5, ... or nothing: the chords grab those keys.
TEST(HotkeyManagerStockKeymap, F13ToF24GrabTheKeysTheKeyboardSends) {
  testing::XvfbSession x;
  ASSERT_TRUE(x.ok());
  const testing::ScopedEnv display("DISPLAY", x.display());
  PostedCalls posted;
  std::map<std::string, int> fired;
  HotkeyManager manager(posted.poster());
  const std::pair<const char*, unsigned> keys[] = {
      {"ctrl+shift+f13", 191}, {"ctrl+shift+f19", 197}, {"Ctrl + Shift + F24", 202}};
  for (const auto& [combo, code] : keys) manager.bind(combo, [&fired, c = combo] { ++fired[c]; });
  manager.start();
  EXPECT_TRUE(manager.failed().empty());
  EXPECT_TRUE(manager.refused().empty());
  for (const auto& [combo, code] : keys) {
    press_with_ctrl_shift(x.display(), code);
    ASSERT_TRUE(posted.drain_until([&, c = combo] { return fired[c] == 1; })) << combo;
  }
  manager.stop();
}

TEST(HotkeyManagerWithoutDisplay, StaysInertAndSaysWhy) {
  const testing::ScopedEnv no_display("DISPLAY", std::nullopt);
  std::atomic<int> posts{0};
  HotkeyManager manager([&](std::function<void()>) { ++posts; });
  manager.bind("ctrl+alt+f8", [] {});
  manager.bind("not a combo", [] {});
  manager.start();
  EXPECT_TRUE(manager.failed().empty());
  EXPECT_TRUE(manager.invalid().empty());
  ASSERT_TRUE(manager.unavailable());
  EXPECT_NE(manager.unavailable()->find("X11"), std::string::npos);
  manager.stop();
  EXPECT_EQ(posts, 0);
}

}  // namespace
}  // namespace lirra::hotkeys
