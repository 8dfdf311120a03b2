#include "hotkeys/hotkey_manager.h"

#include <chrono>
#include <map>
#include <thread>

#include "base/error.h"
#include "base/event_flag.h"
#include "base/threads.h"
#include "hotkeys/hotkey_service.h"

namespace lirra::hotkeys {
namespace {
constexpr auto WAIT_LIMIT = std::chrono::seconds(2);

struct SetOnExit {
  EventFlag& flag;
  ~SetOnExit() { flag.set(); }
};
}  // namespace

// What the hotkey thread owns. The results are written before `ready` is set and read by the
// caller only after it was seen set.
struct HotkeyManager::Run {
  std::unique_ptr<HotkeyService> service = make_hotkey_service();
  std::thread thread;
  EventFlag ready;
  EventFlag finished;
  std::vector<std::string> failed;
  std::vector<Refusal> refused;
  std::vector<std::string> invalid;
  std::optional<std::string> unavailable;
};

HotkeyManager::HotkeyManager(PostFn post) : post_(std::move(post)) {}

HotkeyManager::~HotkeyManager() {
  stop();
}

void HotkeyManager::bind(std::string combo, std::function<void()> callback) {
  bindings_.push_back({std::move(combo), std::move(callback)});
}

void HotkeyManager::start() {
  if (bindings_.empty() || run_) return;
  auto run = std::make_shared<Run>();
  run_ = run;
  run->thread = start_thread("lirra-hotkeys", [run, bindings = bindings_, post = post_] {
    // Set however the thread ends, so neither start nor stop waits out its limit for nothing.
    const SetOnExit finished{run->finished};
    const SetOnExit ready{run->ready};
    std::map<int, std::function<void()>> by_id;
    std::string why;
    if (!run->service->open(why)) {
      run->unavailable = why;
    } else {
      // Ids count from 1 in bind order; a binding that fails keeps its number.
      int id = 0;
      for (const auto& binding : bindings) {
        ++id;
        try {
          const GrabResult result = run->service->grab(id, parse_hotkey(binding.combo));
          if (result == GrabResult::ok) {
            by_id.emplace(id, binding.callback);
          } else if (result == GrabResult::taken) {
            run->failed.push_back(binding.combo);
          } else {
            run->refused.push_back({binding.combo, result});
          }
        } catch (const Error&) {
          run->invalid.push_back(binding.combo);
        }
      }
    }
    run->ready.set();
    if (!by_id.empty()) {
      run->service->run([&](int pressed) {
        if (const auto it = by_id.find(pressed); it != by_id.end()) post(it->second);
      });
    }
  });
  if (run->ready.wait_for(WAIT_LIMIT)) {
    failed_ = run->failed;
    refused_ = run->refused;
    invalid_ = run->invalid;
    unavailable_ = run->unavailable;
  }
}

void HotkeyManager::stop() {
  if (!run_) return;
  const auto run = std::move(run_);
  run->service->wake();
  if (run->finished.wait_for(WAIT_LIMIT)) {
    run->thread.join();
  } else {
    // A thread stuck in the system's service keeps `run` alive on its own and ends with it.
    run->thread.detach();
  }
}

}  // namespace lirra::hotkeys
