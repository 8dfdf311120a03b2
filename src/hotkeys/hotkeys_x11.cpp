// Global hotkeys on an X11 desktop: each chord is grabbed on the root window (XGrabKey) by a
// connection of the hotkey thread's own, so the X server delivers exactly those chords to us and
// no other keystroke.

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hotkeys/hotkey_service.h"

namespace lirra::hotkeys {
namespace {

// Xlib reports errors through process-wide handlers. Ours hands an error on a hotkey connection
// to that connection and passes every other one on to the handler that was there before.
//
// The router lives for the whole process and has nothing to tear down: when the X server goes
// away, Qt ends the process with exit() on the UI thread while the hotkey thread is still being
// told about the same lost server here. A table that exit() destroyed under it was read after
// being freed and freed twice (heap corruption at logout).
class XErrorRouter {
 public:
  struct Slot {
    int last_error = Success;       // protocol error of the last checked request
    std::atomic<bool> lost{false};  // the connection to the X server is gone
  };

  static XErrorRouter& instance() {
    static XErrorRouter router;
    return router;
  }

  // False when every place is taken (one per live hotkey manager; a handful at most).
  bool attach(Display* dpy, Slot* slot) {
    {
      const std::lock_guard lock(mutex_);
      const auto free = std::find_if(routes_.begin(), routes_.end(),
                                     [](const Route& route) { return route.dpy == nullptr; });
      if (free == routes_.end()) return false;
      *free = {dpy, slot};
    }
    // Without this Xlib ends the whole process when the X server goes away.
    XSetIOErrorExitHandler(dpy, &XErrorRouter::on_io_exit, slot);
    return true;
  }

  void detach(Display* dpy) {
    const std::lock_guard lock(mutex_);
    for (Route& route : routes_) {
      if (route.dpy == dpy) route = {};
    }
  }

 private:
  struct Route {
    Display* dpy = nullptr;
    Slot* slot = nullptr;
  };

  XErrorRouter() {
    previous_error_ = XSetErrorHandler(&XErrorRouter::on_error);
    previous_io_ = XSetIOErrorHandler(&XErrorRouter::on_io_error);
  }

  Slot* slot_of(Display* dpy) {
    const std::lock_guard lock(mutex_);
    for (const Route& route : routes_) {
      if (route.dpy == dpy) return route.slot;
    }
    return nullptr;
  }

  static int on_error(Display* dpy, XErrorEvent* event) {
    XErrorRouter& self = instance();
    if (Slot* slot = self.slot_of(dpy)) {
      slot->last_error = event->error_code;
      return 0;
    }
    return self.previous_error_ ? self.previous_error_(dpy, event) : 0;
  }

  static int on_io_error(Display* dpy) {
    XErrorRouter& self = instance();
    if (Slot* slot = self.slot_of(dpy)) {
      slot->lost = true;
      return 0;
    }
    return self.previous_io_ ? self.previous_io_(dpy) : 0;
  }

  static void on_io_exit(Display*, void* data) { static_cast<Slot*>(data)->lost = true; }

  std::mutex mutex_;
  std::array<Route, 16> routes_{};
  XErrorHandler previous_error_ = nullptr;
  XIOErrorHandler previous_io_ = nullptr;
};
static_assert(std::is_trivially_destructible_v<XErrorRouter>,
              "exit() on another thread must find nothing torn down");

constexpr unsigned VK_F13 = 0x7C;
constexpr unsigned VK_F24 = 0x87;

// The X keysym of a Win32 virtual-key code, or NoSymbol.
KeySym keysym_of(unsigned vk) {
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  // A constant table: nothing for exit() to destroy under the hotkey thread.
  static constexpr std::pair<unsigned, KeySym> NAMED[] = {
      {0x2E, XK_Delete},      {0x2D, XK_Insert},      {0x24, XK_Home},        {0x23, XK_End},
      {0x21, XK_Prior},       {0x22, XK_Next},        {0x25, XK_Left},        {0x26, XK_Up},
      {0x27, XK_Right},       {0x28, XK_Down},        {0x20, XK_space},       {0x0D, XK_Return},
      {0x09, XK_Tab},         {0x08, XK_BackSpace},   {0x1B, XK_Escape},      {0x13, XK_Pause},
      {0x2C, XK_Print},       {0x91, XK_Scroll_Lock}, {0x90, XK_Num_Lock},    {0x14, XK_Caps_Lock},
      {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},      {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal},
      {0x6F, XK_KP_Divide},
  };
  for (const auto& [code, sym] : NAMED) {
    if (code == vk) return sym;
  }
  return NoSymbol;
}

// The modifier bits of the keyboard in use: Alt, Super and Num Lock sit on whichever ModN the
// keymap puts them.
struct ModifierMasks {
  unsigned alt = Mod1Mask;
  unsigned win = Mod4Mask;
  unsigned num_lock = Mod2Mask;
};

ModifierMasks read_modifier_masks(Display* dpy) {
  ModifierMasks masks;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return masks;
  const auto mask_of = [&](std::initializer_list<KeySym> syms, unsigned fallback) {
    for (const KeySym sym : syms) {
      const KeyCode code = XKeysymToKeycode(dpy, sym);
      if (code == 0) continue;
      for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
        for (int k = 0; k < map->max_keypermod; ++k) {
          if (map->modifiermap[mod * map->max_keypermod + k] == code) return 1u << mod;
        }
      }
    }
    return fallback;
  };
  masks.alt = mask_of({XK_Alt_L, XK_Alt_R, XK_Meta_L}, Mod1Mask);
  masks.win = mask_of({XK_Super_L, XK_Super_R}, Mod4Mask);
  masks.num_lock = mask_of({XK_Num_Lock}, Mod2Mask);
  XFreeModifiermap(map);
  return masks;
}

class X11HotkeyService final : public HotkeyService {
 public:
  X11HotkeyService() {
    if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) wake_fds_[0] = wake_fds_[1] = -1;
  }

  ~X11HotkeyService() override {
    close_display();
    for (const int fd : wake_fds_) {
      if (fd >= 0) ::close(fd);
    }
  }

  bool open(std::string& why) override {
    if (wake_fds_[0] < 0) {
      why = "Global hotkeys are unavailable: the hotkey thread could not be set up.";
      return false;
    }
    XErrorRouter& router = XErrorRouter::instance();
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) {
      why =
          "Global hotkeys need an X11 display, and this session has none (Wayland-only or "
          "headless).";
      return false;
    }
    if (!router.attach(dpy_, &slot_)) {
      XCloseDisplay(dpy_);
      dpy_ = nullptr;
      why = "Global hotkeys are unavailable: too many hotkey connections are open.";
      return false;
    }
    root_ = DefaultRootWindow(dpy_);
    masks_ = read_modifier_masks(dpy_);
    read_fkey_names();
    // A held chord repeats as presses alone, which the press tracking below drops.
    XkbSetDetectableAutoRepeat(dpy_, True, nullptr);
    return true;
  }

  GrabResult grab(int id, const Hotkey& key) override {
    const std::vector<KeyCode> codes = keycodes_of(key.vk);
    if (codes.empty()) return GrabResult::not_on_keyboard;
    std::vector<Grab> taken;
    for (const KeyCode code : codes) {
      const Grab grab{code, x_mods(key.mods), id};
      if (const auto own = server_action(grab)) {
        undo(taken);
        return *own;
      }
      slot_.last_error = Success;
      for_each_variant(grab, [&](unsigned mods) {
        XGrabKey(dpy_, code, mods, root_, False, GrabModeAsync, GrabModeAsync);
      });
      XSync(dpy_, False);
      taken.push_back(grab);
      if (slot_.last_error != Success || slot_.lost) {
        // BadAccess: another client holds the chord. Undo the variants that did take.
        undo(taken);
        return GrabResult::taken;
      }
    }
    grabs_.insert(grabs_.end(), taken.begin(), taken.end());
    return GrabResult::ok;
  }

  void run(const std::function<void(int)>& pressed) override {
    pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    std::set<KeyCode> down;
    while (!slot_.lost) {
      while (!slot_.lost && XPending(dpy_) > 0) {
        XEvent event;
        XNextEvent(dpy_, &event);
        handle(event, down, pressed);
      }
      if (slot_.lost) break;
      fds[0].revents = fds[1].revents = 0;
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      // A hang-up shows on the next read, which marks the connection lost.
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) break;
    }
    close_display();
  }

  void wake() override {
    if (wake_fds_[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wake_fds_[1], &byte, 1);
  }

 private:
  struct Grab {
    KeyCode code;
    unsigned mods;
    int id;
  };

  unsigned x_mods(unsigned mods) const {
    unsigned x = 0;
    if (mods & MOD_CONTROL) x |= ControlMask;
    if (mods & MOD_SHIFT) x |= ShiftMask;
    if (mods & MOD_ALT) x |= masks_.alt;
    if (mods & MOD_WIN) x |= masks_.win;
    return x;
  }

  // The chord also counts with Caps Lock or Num Lock on: grab all four lock states.
  template <class Fn>
  void for_each_variant(const Grab& grab, Fn&& fn) const {
    for (const unsigned locks :
         {0u, unsigned(LockMask), masks_.num_lock, unsigned(LockMask) | masks_.num_lock}) {
      fn(grab.mods | locks);
    }
  }

  // The X server acts on some chords itself and passes them to no client: with the stock
  // keymap, Ctrl+Alt+F1..F12 switch virtual terminals and Ctrl+Alt+Backspace may end the server.
  std::optional<GrabResult> server_action(const Grab& grab) const {
    unsigned consumed = 0;
    KeySym produced = NoSymbol;
    if (!XkbLookupKeySym(dpy_, grab.code, grab.mods, &consumed, &produced)) return std::nullopt;
    if (produced >= XF86XK_Switch_VT_1 && produced <= XF86XK_Switch_VT_12) {
      return GrabResult::switches_vt;
    }
    if (produced == XK_Terminate_Server) return GrabResult::ends_server;
    return std::nullopt;
  }

  // The keys that send a virtual-key code. F13..F24 are the keys named FK13..FK24 (what a macro
  // pad's F13 sends), whatever keysyms the keymap gives them (XF86Tools, XF86Launch5, ...), and
  // any key the keymap does give the keysym F13..F24.
  std::vector<KeyCode> keycodes_of(unsigned vk) const {
    std::vector<KeyCode> codes;
    if (vk >= VK_F13 && vk <= VK_F24) {
      if (const KeyCode named = fkey_codes_[vk - VK_F13]) codes.push_back(named);
    }
    const KeySym sym = keysym_of(vk);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, sym);
    if (code != 0 && std::find(codes.begin(), codes.end(), code) == codes.end()) {
      codes.push_back(code);
    }
    return codes;
  }

  // The keycodes of the keys named FK13..FK24 in the keyboard's description (0: none).
  void read_fkey_names() {
    XkbDescPtr xkb = XkbGetMap(dpy_, 0, XkbUseCoreKbd);
    if (!xkb) return;
    if (XkbGetNames(dpy_, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys) {
      for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const std::string name(xkb->names->keys[code].name,
                               strnlen(xkb->names->keys[code].name, XkbKeyNameLength));
        for (unsigned n = 13; n <= 24; ++n) {
          if (name == "FK" + std::to_string(n)) fkey_codes_[n - 13] = static_cast<KeyCode>(code);
        }
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
  }

  void ungrab(const Grab& grab) {
    for_each_variant(grab, [&](unsigned mods) { XUngrabKey(dpy_, grab.code, mods, root_); });
  }

  void undo(const std::vector<Grab>& grabs) {
    for (const Grab& grab : grabs) ungrab(grab);
    XSync(dpy_, False);
    slot_.last_error = Success;
  }

  void handle(const XEvent& event, std::set<KeyCode>& down,
              const std::function<void(int)>& pressed) {
    if (event.type == KeyRelease) {
      down.erase(static_cast<KeyCode>(event.xkey.keycode));
      return;
    }
    if (event.type != KeyPress) return;
    const auto code = static_cast<KeyCode>(event.xkey.keycode);
    if (!down.insert(code).second) return;  // auto-repeat of a held chord
    const unsigned relevant = ControlMask | ShiftMask | masks_.alt | masks_.win;
    const unsigned mods = event.xkey.state & relevant;
    for (const Grab& grab : grabs_) {
      if (grab.code == code && grab.mods == mods) {
        pressed(grab.id);
        return;
      }
    }
  }

  void close_display() {
    if (!dpy_) return;
    if (!slot_.lost) {
      for (const Grab& grab : grabs_) ungrab(grab);
      XSync(dpy_, False);
    }
    grabs_.clear();
    XCloseDisplay(dpy_);
    XErrorRouter::instance().detach(dpy_);
    dpy_ = nullptr;
  }

  int wake_fds_[2] = {-1, -1};
  Display* dpy_ = nullptr;
  Window root_ = 0;
  ModifierMasks masks_;
  XErrorRouter::Slot slot_;
  std::vector<Grab> grabs_;
  std::array<KeyCode, 12> fkey_codes_{};  // of the keys named FK13..FK24
};

}  // namespace

std::unique_ptr<HotkeyService> make_hotkey_service() {
  return std::make_unique<X11HotkeyService>();
}

bool ships_ctrl_alt_chords() {
  return false;
}

}  // namespace lirra::hotkeys
