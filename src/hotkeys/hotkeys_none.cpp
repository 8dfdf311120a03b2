// Systems without a global hotkey service we support: the manager stays inert.

#include "hotkeys/hotkey_service.h"

namespace lirra::hotkeys {
namespace {

class NoHotkeyService final : public HotkeyService {
 public:
  bool open(std::string& why) override {
    why = "Global hotkeys are not available on this system.";
    return false;
  }
  GrabResult grab(int, const Hotkey&) override { return GrabResult::taken; }
  void run(const std::function<void(int)>&) override {}
  void wake() override {}
};

}  // namespace

std::unique_ptr<HotkeyService> make_hotkey_service() {
  return std::make_unique<NoHotkeyService>();
}

bool ships_ctrl_alt_chords() {
  return true;
}

}  // namespace lirra::hotkeys
