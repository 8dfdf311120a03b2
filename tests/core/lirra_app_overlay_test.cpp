// The speech worker's captions through the application object to the real overlay server, read
// by a page's event stream on 127.0.0.1.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/app_test_support.h"
#include "core/lirra_app.h"
#include "library/media.h"
#include "library/sounds.h"
#include "overlay/overlay_server.h"
#include "overlay/port_holder.h"
#include "overlay/raw_client.h"
#include "store/settings.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::EventStream;
using testing::tone;
using testing::wav_bytes;

Json frame_of(const std::optional<std::string>& message) {
  if (!message || !message->starts_with("data: ")) return nullptr;
  return parse_json(message->substr(6)).value_or(nullptr);
}

class AppOverlay : public ::testing::Test, public AppFixture {
 protected:
  // The application with its overlay switched on and one page open.
  void start(const std::string& audio_output) {
    {
      const testing::PortHolder probe(overlay::PORT_ATTEMPTS);
      settings::set("overlay_port", probe.first());
    }
    settings::set("audio_output", audio_output);
    app = start_app();
    ASSERT_TRUE(app->_toggle_overlay(true));
    port = app->overlay_server().port();
    page = std::make_unique<EventStream>(port);
    ASSERT_TRUE(page->head());
    ASSERT_TRUE(posts.run_until([&] { return app->overlay_server().client_count() == 1; }));
  }
  void TearDown() override {
    script->gate->open();
    app.reset();
  }

  TempDir scratch;
  std::unique_ptr<LirraApp> app;
  std::unique_ptr<EventStream> page;
  int port = 0;
};

// A clash at one start moves that start only: the setting keeps the configured port and every
// later start tries it first, so an OBS source set to it gets its captions back.
TEST_F(AppOverlay, AClashMovesOneStartAndTheConfiguredPortIsTriedAgainAfterIt) {
  int configured = 0;
  {
    const testing::PortHolder probe(overlay::PORT_ATTEMPTS);
    configured = probe.first();
  }
  int taken = testing::PortHolder::listen_on(configured);
  ASSERT_GE(taken, 0);
  settings::set("overlay_port", configured);
  app = start_app();
  ASSERT_TRUE(app->_toggle_overlay(true));
  EXPECT_EQ(app->overlay_server().port(), configured + 1);
  EXPECT_EQ(app->overlay_server().url(),
            "http://127.0.0.1:" + std::to_string(configured + 1) + "/");
  EXPECT_EQ(settings::get_int("overlay_port", 0), configured);

  ::close(taken);
  app->_toggle_overlay(false);
  ASSERT_TRUE(app->_toggle_overlay(true));
  EXPECT_EQ(app->overlay_server().port(), configured);

  // A new start of the application, the overlay on from the settings, binds it too.
  app.reset();
  taken = testing::PortHolder::listen_on(configured + 1);  // the old fallback is busy now
  app = start_app();
  ASSERT_TRUE(app->_toggle_overlay(true));
  EXPECT_EQ(app->overlay_server().port(), configured);
  EXPECT_EQ(settings::get_int("overlay_port", 0), configured);
  ::close(taken);
}

TEST_F(AppOverlay, AQueuedLineReachesThePageWithItsClipInsteadOfTheSpeakers) {
  start("overlay");
  EXPECT_EQ(app->_audio_targets(), (AudioTargets{false, true}));
  ASSERT_TRUE(app->_enqueue_speech(SpeechItem::tts("line 0.3", VoiceRef::random())));
  const Json speak = frame_of(page->next());
  ASSERT_EQ(speak["type"], "speak");
  EXPECT_EQ(speak["text"], "line 0.3");
  EXPECT_EQ(speak["duration"], 0.3);
  ASSERT_EQ(speak["words"].size(), 2u);
  EXPECT_EQ(speak["words"][1]["end"], 0.3);
  const auto clip = testing::request(port, "GET", speak["audio"].get<std::string>());
  EXPECT_EQ(clip.status, 200);
  EXPECT_EQ(static_cast<long long>(clip.body.size()), wav_bytes(tone(0.3)));
  EXPECT_TRUE(clip.body.starts_with("RIFF"));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(player.plays().empty()) << "the overlay alone plays this clip";
}

TEST_F(AppOverlay, SkipStopsThePageAndAnEventBringsItsMediaAndSound) {
  start("both");
  ASSERT_TRUE(app->_enqueue_speech(SpeechItem::tts("line 5", VoiceRef::random())));
  EXPECT_EQ(frame_of(page->next())["type"], "speak");
  ASSERT_EQ(player.wait_for_plays(1).size(), 1u);
  app->_skip_current();
  EXPECT_EQ(frame_of(page->next())["type"], "stop");

  const fs::path whoosh = scratch.path() / "whoosh.wav";
  save_wav(whoosh, tone(0.3).samples, 16000);
  sounds::add_sound("whoosh", whoosh);
  const fs::path gif = scratch.path() / "confetti.gif";
  write_file_atomic(gif, "GIF89a\x01\x00\x01\x00\x00\x00\x00;");
  media::add_media("confetti", gif);
  media::set_duration("confetti", 1.0);
  media::set_sound("confetti", "whoosh");
  settings::set("twitch_alert_media_chat", "confetti");
  app->_speak_external("viewer: hello", "chat", "viewer", "hello");

  // Skip may stop the page twice (the button and the cut clip); the alert comes after.
  Json alert = frame_of(page->next());
  while (alert.is_object() && alert["type"] == "stop") alert = frame_of(page->next());
  ASSERT_EQ(alert["type"], "media");
  EXPECT_EQ(alert["kind"], "image");
  EXPECT_EQ(alert["mute"], true) << "a paired sound silences the alert's own track";
  ASSERT_TRUE(alert.contains("audio"));
  EXPECT_EQ(testing::request(port, "GET", alert["url"].get<std::string>()).status, 200);
  const Json line = frame_of(page->next(std::chrono::seconds(15)));
  EXPECT_EQ(line["type"], "speak");
  EXPECT_EQ(line["text"], "viewer: hello");
  EXPECT_FALSE(line.contains("hl"));
  EXPECT_FALSE(line.contains("label"));
}

}  // namespace
}  // namespace lirra
