#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lirra::hotkeys {

// Schedules a callable on the UI thread.
using PostFn = std::function<void(std::function<void()>)>;

// Whether the shipped chords of this system are the Ctrl+Alt+F-key ones (Windows). False on X11,
// whose stock keymap turns Ctrl+Alt+F1..F12 into virtual-terminal switches that no program gets.
bool ships_ctrl_alt_chords();

// How registering a chord went. Only `taken` means another program holds it; the others are the
// system's own reasons, which no other program could change.
enum class GrabResult {
  ok,
  taken,           // another program holds it
  switches_vt,     // the X server switches virtual terminals on it and passes it to nobody
  ends_server,     // the X server ends itself on it
  not_on_keyboard  // no key of this keyboard sends it
};

// A chord the system itself will not deliver, whoever asks.
struct Refusal {
  std::string combo;
  GrabResult reason;
  bool operator==(const Refusal&) const = default;
};

// Registers a set of combos system-wide on a thread of its own ("lirra-hotkeys") and hands the
// callback of every pressed chord to `post`; no callback ever runs on the hotkey thread. The
// system reports only the registered chords: no other keystroke is seen.
//
// Lifecycle: construct, bind, start (once), stop. A stopped manager is not restarted; a change of
// bindings builds a new one. Every method is called on one thread (the UI thread).
class HotkeyManager {
 public:
  explicit HotkeyManager(PostFn post);
  ~HotkeyManager();  // stops
  HotkeyManager(const HotkeyManager&) = delete;
  HotkeyManager& operator=(const HotkeyManager&) = delete;

  // Appends a binding; before start.
  void bind(std::string combo, std::function<void()> callback);

  // Registers the bindings and begins dispatching; returns once every binding was tried, or after
  // at most 2 s. Does nothing without bindings, when already started, or when the system offers
  // no hotkey service (see unavailable()).
  void start();

  // Ends dispatching and releases every registration; waits for the thread at most 2 s. Safe on a
  // manager that never started.
  void stop();

  // Read after start, each in bind order: combos another program holds, combos the system keeps
  // for itself (with why), and combos that did not parse.
  const std::vector<std::string>& failed() const { return failed_; }
  const std::vector<Refusal>& refused() const { return refused_; }
  const std::vector<std::string>& invalid() const { return invalid_; }

  // Read after start: why no chord could be registered on this system (no X display, ...), or
  // nullopt. The manager is inert then: failed and invalid stay empty.
  const std::optional<std::string>& unavailable() const { return unavailable_; }

 private:
  struct Binding {
    std::string combo;
    std::function<void()> callback;
  };
  struct Run;

  PostFn post_;
  std::vector<Binding> bindings_;
  std::shared_ptr<Run> run_;  // shared with the hotkey thread, which may outlive a timed-out stop
  std::vector<std::string> failed_;
  std::vector<Refusal> refused_;
  std::vector<std::string> invalid_;
  std::optional<std::string> unavailable_;
};

}  // namespace lirra::hotkeys
