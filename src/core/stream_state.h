#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/event_source.h"
#include "stream/chat_cleaning.h"
#include "stream/chat_cooldown.h"
#include "stream/session.h"

// The live-stream side of the application object's state: the routing fields that the event
// threads read and the UI thread writes, and the live connection of each service.
namespace lirra {

// The fields that are set per service; the rest of the routing is shared.
struct ServiceRouting {
  explicit ServiceRouting(const stream::ChatCooldown::Clock& clock)
      : cooldown(15.0, clock), voice_notice(15.0, clock) {}

  std::atomic<bool> chat_cmd_only{false};
  std::atomic<long long> max_len{200};
  stream::ChatCooldown cooldown;  // thread-safe on its own
  // The "!voice" help posted to chat, at most once per cooldown window (same length).
  stream::ChatCooldown voice_notice;
  stream::ChatRules chat_rules;  // under StreamState::mutex
};

// A connected service: the event source and the session it streams for. The session is fixed
// for the source's life, so backend calls capture it instead of the source.
struct LiveSource {
  std::shared_ptr<EventSourceHandle> source;
  stream::BackendSession session;
};

struct StreamState {
  explicit StreamState(const stream::ChatCooldown::Clock& clock) : twitch(clock), youtube(clock) {}

  // Guards the maps, the notice and the live sources; never held across a call out.
  mutable std::mutex mutex;
  std::map<std::string, bool> enable;       // _tw_enable: a kind missing counts as off
  std::map<std::string, std::string> tmpl;  // _tw_tmpl
  std::string cooldown_notice;              // _tw_cooldown_notice
  std::optional<LiveSource> twitch_live;    // _twitch
  std::optional<LiveSource> youtube_live;   // _youtube

  std::atomic<bool> viewer_voice_auto{false};     // every new viewer gets a voice of their own
  std::atomic<bool> viewer_voice_command{false};  // viewers pick their voice with !voice
  std::atomic<long long> min_bits{0};
  std::atomic<double> min_superchat{0.0};
  ServiceRouting twitch;
  ServiceRouting youtube;

  std::atomic<bool> twitch_connecting{false};
  std::atomic<bool> youtube_connecting{false};
  bool twitch_repair_attempted = false;  // UI thread only
};

// The routing fields as stored in the settings (a wording the upgrade rule changed is written
// back). `clock` drives the cooldown gates; empty means the steady clock.
std::unique_ptr<StreamState> load_stream_state(std::function<double()> clock);

}  // namespace lirra
