#pragma once

// The application object with a live Twitch connection against a recording backend on
// loopback, a clock the test sets, and helpers that make viewer events.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "core/app_test_support.h"
#include "core/lirra_app.h"
#include "library/media.h"
#include "library/sounds.h"
#include "stream/session.h"
#include "stream/viewer_event.h"
#include "support/recording_backend.h"

namespace lirra::testing {

inline constexpr const char* ACK = "POST /app/redemptions/status";
inline constexpr const char* CHAT = "POST /app/chat";

inline stream::ViewerEvent event(const std::string& kind, const std::string& user,
                                 std::optional<std::string> message = std::nullopt) {
  stream::ViewerEvent evt;
  evt.kind = kind;
  evt.user = user;
  evt.message = std::move(message);
  return evt;
}

inline stream::ViewerEvent redemption(const std::string& action, std::optional<std::string> message,
                                      const std::string& redemption_id) {
  stream::ViewerEvent evt = event("redemption", "Ann", std::move(message));
  evt.reward = "Say it";
  evt.action = action;
  evt.reward_id = "rw-1";
  evt.redemption_id = redemption_id;
  return evt;
}

class AppStream : public ::testing::Test, public AppFixture {
 protected:
  AppStream() {
    clock = [this] { return now.load(); };
  }

  void TearDown() override {
    script->gate->open();
    app.reset();
  }

  void start() { app = start_app(); }

  // The service ("twitch" or "youtube") is live against the recording backend.
  void connect(const std::string& provider = "twitch") {
    stream::BackendSession session;
    session.base_url = backend.base_url();
    session.app_session = "tok-" + provider;
    app->_set_live_source(provider, nullptr, session);
  }
  void connect_twitch() { connect("twitch"); }

  void add_sound(const std::string& name, double seconds) {
    const fs::path path = scratch.path() / (name + ".wav");
    save_wav(path, tone(seconds, 600.0).samples, 16000);
    sounds::add_sound(name, path);
  }

  void add_media(const std::string& name) {
    const fs::path gif = scratch.path() / (name + ".gif");
    write_file_atomic(gif, "GIF89a\x01\x00\x01\x00\x00\x00\x00;");
    media::add_media(name, gif);
    media::set_duration(name, 0.5);
  }

  // The statuses of the ack calls, in arrival order.
  std::vector<std::string> acks() const {
    std::vector<std::string> out;
    for (const auto& call : backend.calls_to(ACK)) {
      out.push_back(call.json().value("redemption_id", "") + "=" + call.json().value("status", ""));
    }
    return out;
  }

  // Holds the worker inside a render so items stay queued.
  void hold_worker() {
    ASSERT_TRUE(app->_enqueue_speech(SpeechItem::tts("block 0.01", VoiceRef::random())));
    ASSERT_TRUE(script->gate->wait_entered(1));
  }

  std::atomic<double> now{100.0};
  RecordingBackend backend;
  TempDir scratch;
  std::unique_ptr<LirraApp> app;
};

}  // namespace lirra::testing
