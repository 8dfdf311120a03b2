// Global hotkeys on Windows: RegisterHotKey with no window, so every chord is reported as a
// thread message to the hotkey thread, which runs a plain message loop.

// First: windows.h defines MOD_ALT and its kin as macros, which would rewrite our constants.
#include "hotkeys/hotkey_service.h"

#include <windows.h>

#include <atomic>
#include <vector>

namespace lirra::hotkeys {
namespace {

class WinHotkeyService final : public HotkeyService {
 public:
  bool open(std::string&) override {
    // The thread gets its message queue before anyone may post to it.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    thread_id_ = GetCurrentThreadId();
    return true;
  }

  GrabResult grab(int id, const Hotkey& key) override {
    // MOD_NOREPEAT: a held chord fires once, not by keyboard auto-repeat.
    if (!RegisterHotKey(nullptr, id, key.mods | MOD_NOREPEAT, key.vk)) return GrabResult::taken;
    ids_.push_back(id);
    return GrabResult::ok;
  }

  void run(const std::function<void(int)>& pressed) override {
    if (!stopping_) {
      MSG msg;
      // 0 is WM_QUIT, -1 an error: both end the loop.
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_HOTKEY) pressed(static_cast<int>(msg.wParam));
      }
    }
    for (const int id : ids_) UnregisterHotKey(nullptr, id);
    ids_.clear();
  }

  void wake() override {
    stopping_ = true;
    if (const DWORD id = thread_id_) PostThreadMessageW(id, WM_QUIT, 0, 0);
  }

 private:
  std::atomic<DWORD> thread_id_{0};
  std::atomic<bool> stopping_{false};
  std::vector<int> ids_;
};

}  // namespace

std::unique_ptr<HotkeyService> make_hotkey_service() {
  return std::make_unique<WinHotkeyService>();
}

bool ships_ctrl_alt_chords() {
  return true;
}

}  // namespace lirra::hotkeys
