#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hotkeys/combo.h"
#include "hotkeys/hotkey_manager.h"

// The system's hotkey service as the manager uses it; one platform unit implements it
// (hotkeys_x11.cpp, hotkeys_win.cpp, hotkeys_none.cpp).
namespace lirra::hotkeys {

class HotkeyService {
 public:
  virtual ~HotkeyService() = default;

  // Hotkey thread: connects to the system. False when it offers no hotkey service; `why` then
  // says so in one line for the user.
  virtual bool open(std::string& why) = 0;
  // Hotkey thread: registers one chord under `id`.
  virtual GrabResult grab(int id, const Hotkey& key) = 0;
  // Hotkey thread: blocks, handing the id of every pressed chord to `pressed` (once per press,
  // never per auto-repeat), until wake() is called or the connection is lost; then releases
  // every registration.
  virtual void run(const std::function<void(int id)>& pressed) = 0;
  // Any thread, any time (also before run or after it returned): makes run return.
  virtual void wake() = 0;
};

// Created on the caller's thread; open() and the rest run on the hotkey thread.
std::unique_ptr<HotkeyService> make_hotkey_service();

}  // namespace lirra::hotkeys
