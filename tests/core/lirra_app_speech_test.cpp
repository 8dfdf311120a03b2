// The speech queue through the application object, without widgets: producers, the voice
// picker, Skip and the master switch, the Speak and Save buttons, Test buttons, and bad input.

#include <gtest/gtest.h>

#include "base/files.h"
#include "core/app_test_support.h"
#include "core/lirra_app.h"
#include "library/blocklist.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/voices.h"
#include "store/settings.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::Gate;
using testing::Recorder;
using testing::RecordingOverlay;
using testing::seconds_between;
using testing::SteadyClock;
using testing::tone;
using testing::wav_bytes;

class AppSpeech : public ::testing::Test, public AppFixture {
 protected:
  void TearDown() override {
    script->gate->open();
    app.reset();
  }

  void start() { app = start_app(); }

  fs::path write_tone(const std::string& file, double seconds, double hz = 330.0) {
    const fs::path path = scratch.path() / file;
    save_wav(path, tone(seconds, hz).samples, 16000);
    return path;
  }

  void add_sound(const std::string& name, double seconds) {
    sounds::add_sound(name, write_tone(name + ".wav", seconds, 500.0 + 300.0 * seconds));
  }

  void add_media(const std::string& name, double duration, const std::string& paired) {
    const fs::path gif = scratch.path() / (name + ".gif");
    write_file_atomic(gif, "GIF89a\x01\x00\x01\x00\x00\x00\x00;");
    media::add_media(name, gif);
    media::set_duration(name, duration);
    media::set_sound(name, paired);
  }

  void add_clone(const std::string& name) {
    voices::add_voice(name, write_tone(name + ".wav", 1.0, 180.0));
  }

  // Notification sound and media alert for chat lines.
  void decorate_chat() {
    add_sound("ding", 0.4);
    add_sound("whoosh", 0.3);
    add_media("confetti", 1.0, "whoosh");
    settings::set("twitch_notify_sound_chat", "ding");
    settings::set("twitch_alert_media_chat", "confetti");
  }

  // Holds the worker inside a render so items stay queued.
  void hold_worker() {
    SpeechItem held = SpeechItem::tts("block 0.01", VoiceRef::random());
    held.on_done = rec.done("held");
    ASSERT_TRUE(app->_enqueue_speech(std::move(held)));
    ASSERT_TRUE(script->gate->wait_entered(1));
  }

  SpeechItem line(const std::string& text, const std::string& id) {
    SpeechItem item = SpeechItem::tts(text, VoiceRef::random());
    item.on_done = rec.done(id);
    return item;
  }

  bool wait_done(size_t n, double timeout_s = 10.0) {
    return posts.run_until([&] { return rec.outcomes().size() >= n; }, timeout_s);
  }

  TempDir scratch;
  Recorder rec;
  std::unique_ptr<LirraApp> app;
};

TEST_F(AppSpeech, AnEventTakesItsDecorationsOnlyWhenTheyAndTheLineFit) {
  decorate_chat();
  struct Case {
    size_t queued;
    size_t size_after;
    bool dropped;
  };
  const Case cases[] = {{17, 20, false}, {18, 19, false}, {20, 20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.queued << " queued");
    view.statuses.clear();
    script->gate = std::make_shared<Gate>();
    start();
    hold_worker();
    for (size_t i = 0; i < c.queued; ++i) {
      ASSERT_TRUE(app->_enqueue_speech(line("line 0.01", "fill")));
    }
    app->_speak_external("viewer: hello", "chat", "viewer", "hello");
    EXPECT_EQ(app->speech_queue_size(), c.size_after);
    posts.drain();
    EXPECT_EQ(view.said("Twitch: speech queue full, skipped one."), c.dropped);
    TearDown();
  }
}

TEST_F(AppSpeech, AnEventPlaysMediaAlertThenNotificationThenLine) {
  decorate_chat();
  start();
  app->_speak_external("viewer: hello", "chat", "viewer", "hello");
  const auto plays = player.wait_for_plays(3);
  ASSERT_EQ(plays.size(), 3u);
  EXPECT_EQ(plays[0].bytes, wav_bytes(tone(0.3)));  // the alert's paired sound
  EXPECT_EQ(plays[1].bytes, wav_bytes(tone(0.4)));  // the notification
  EXPECT_EQ(plays[2].bytes, wav_bytes(tone(0.2)));  // the line (0.2 s from the engine)
  // The alert holds the queue for its 1 s display time, longer than its sound.
  EXPECT_GE(plays[1].started - plays[0].started, 1.0 + 0.15 - 0.05);
  const auto synths = script->synth_calls();
  ASSERT_EQ(synths.size(), 1u);
  EXPECT_EQ(synths[0].first, "viewer: hello");
}

TEST_F(AppSpeech, MutingDrainsTheQueueReportingFailureAndRefusesNewItems) {
  start();
  hold_worker();
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(app->_enqueue_speech(line("line 0.1", id)));
  app->_set_tts_enabled(false);
  EXPECT_EQ(view.status(), "TTS muted -- automatic speech is off.");
  EXPECT_EQ(view.tts_shown.back(), false);
  EXPECT_FALSE(settings::get_bool("tts_enabled", true));
  EXPECT_FALSE(app->_enqueue_speech(line("line 0.1", "refused")));
  script->gate->open();
  ASSERT_TRUE(wait_done(4));
  for (const auto& o : rec.outcomes()) EXPECT_FALSE(o.success) << o.id;
  EXPECT_TRUE(player.plays().empty());
  posts.drain();
  EXPECT_FALSE(view.said("Skipped."));  // the mute's skip is quiet

  app->_toggle_tts();
  EXPECT_EQ(view.status(), "TTS on.");
  EXPECT_TRUE(app->tts_enabled());
  ASSERT_TRUE(app->_enqueue_speech(line("line 0.1", "after")));
  ASSERT_TRUE(wait_done(5));
  EXPECT_TRUE(rec.outcomes().back().success);
  EXPECT_EQ(player.wait_for_plays(1).size(), 1u);
}

TEST_F(AppSpeech, SkipDuringARenderDoesNotSkipTheClipThatFollows) {
  start();
  ASSERT_TRUE(app->_enqueue_speech(line("block 0.4", "rendering")));
  ASSERT_TRUE(script->gate->wait_entered(1));
  app->_skip_current();
  EXPECT_TRUE(wait_status("Skipped."));
  const auto opened = SteadyClock::now();
  script->gate->open();
  ASSERT_TRUE(wait_done(1));
  EXPECT_TRUE(rec.outcomes()[0].success);
  EXPECT_GE(seconds_between(opened, rec.outcomes()[0].at), 0.4 + 0.15 - 0.01);
}

TEST_F(AppSpeech, SkipCutsTheClipAtOnceAndASkippedRewardReportsSuccess) {
  start();
  ASSERT_TRUE(app->_enqueue_speech(line("line 6.0", "reward line")));
  ASSERT_EQ(player.wait_for_plays(1).size(), 1u);
  const auto pressed = SteadyClock::now();
  app->_skip_current();
  ASSERT_TRUE(wait_done(1));
  EXPECT_TRUE(rec.outcomes()[0].success);
  // Documented as within 0.05 s; the bound here is loose so a loaded machine does not fail it.
  EXPECT_LT(seconds_between(pressed, rec.outcomes()[0].at), 0.5);
}

TEST_F(AppSpeech, ConsecutiveClipsAreSpacedByTheirLengthPlusTheTail) {
  start();
  ASSERT_TRUE(app->_enqueue_speech(line("line 0.3", "first")));
  ASSERT_TRUE(app->_enqueue_speech(line("line 0.2", "second")));
  const auto plays = player.wait_for_plays(2);
  ASSERT_EQ(plays.size(), 2u);
  const double gap = plays[1].started - plays[0].started;
  EXPECT_GE(gap, 0.3 + 0.15 - 0.05);
  EXPECT_LT(gap, 0.3 + 0.15 + 1.0);
  const auto before = SteadyClock::now();
  EXPECT_TRUE(app->_wait_for_clip(0.1));
  EXPECT_GE(seconds_between(before, SteadyClock::now()), 0.25 - 0.01);
}

TEST_F(AppSpeech, ARandomVoiceLineWithAViewerMessageIsRenderedInOnePiece) {
  start();
  app->_on_voice_changed(LirraApp::RANDOM_VOICE);
  app->_speak_external("viewer says: h\u00e9llo w\u00f6rld", "chat", "viewer",
                       "h\u00e9llo w\u00f6rld");
  ASSERT_EQ(player.wait_for_plays(1).size(), 1u);
  const auto synths = script->synth_calls();
  ASSERT_EQ(synths.size(), 1u);
  EXPECT_EQ(synths[0].first, "viewer says: h\u00e9llo w\u00f6rld");
  EXPECT_FALSE(synths[0].second.has_value());
}

TEST_F(AppSpeech, AClonedVoiceRendersAForeignMessageApartFromItsFrame) {
  add_clone("Ann");
  start();
  app->_on_voice_changed("Ann");
  app->_speak_external("viewer says: Hyv\u00e4\u00e4 huomenta", "chat", "viewer",
                       "Hyv\u00e4\u00e4 huomenta");
  ASSERT_EQ(player.wait_for_plays(1).size(), 1u);
  const auto synths = script->synth_calls();
  ASSERT_EQ(synths.size(), 2u);
  EXPECT_EQ(synths[0].first, "viewer says:");
  EXPECT_EQ(synths[1].first, "Hyv\u00e4\u00e4 huomenta");
  EXPECT_EQ(synths[0].second, synths[1].second);
  ASSERT_TRUE(synths[0].second.has_value());

  // An all-ASCII message keeps the line whole.
  app->_speak_external("viewer says: hello", "chat", "viewer", "hello");
  ASSERT_EQ(player.wait_for_plays(2).size(), 2u);
  ASSERT_EQ(script->synth_calls().size(), 3u);
  EXPECT_EQ(script->synth_calls()[2].first, "viewer says: hello");
}

TEST_F(AppSpeech, OverlayAudioWithTheOverlayOffPlaysOnTheSpeakers) {
  settings::set("audio_output", "Overlay");
  settings::set("overlay_enabled", false);
  start();
  EXPECT_EQ(app->_audio_targets(), (AudioTargets{true, false}));
  ASSERT_TRUE(app->_enqueue_speech(line("line 0.1", "line")));
  ASSERT_TRUE(wait_done(1));
  EXPECT_TRUE(rec.outcomes()[0].success);
  EXPECT_EQ(player.wait_for_plays(1).size(), 1u);

  // A live overlay then takes the audio instead.
  auto overlay = std::make_shared<RecordingOverlay>();
  overlay->live = true;
  app->set_overlay_sink(overlay);
  app->set_overlay_on(true);
  EXPECT_EQ(app->_audio_targets(), (AudioTargets{false, true}));
}

TEST_F(AppSpeech, ABlockedViewerNameIsDroppedButTheLineIsRead) {
  blocklist::add_word("creep");
  start();
  auto overlay = std::make_shared<RecordingOverlay>();
  overlay->live = true;
  app->set_overlay_sink(overlay);
  app->set_overlay_on(true);
  app->_speak_external("xCREEPx: hi all", "chat", "xCREEPx", "hi all");
  app->_speak_external("friend: hi", "chat", "friend", "hi");
  ASSERT_TRUE(posts.run_until([&] { return overlay->spoken().size() == 2; }));
  const auto spoken = overlay->spoken();
  EXPECT_EQ(spoken[0].text, "xCREEPx: hi all");
  EXPECT_FALSE(spoken[0].label.has_value());
  EXPECT_EQ(spoken[0].ev_kind, "chat");
  EXPECT_EQ(spoken[1].label, "friend");
}

TEST_F(AppSpeech, TheVoiceAndGainOfALineAreFixedWhenItIsQueued) {
  add_clone("Ann");
  voices::set_volume("Ann", 1.5);
  start();
  app->_refresh_voices("Ann");
  EXPECT_EQ(view.voice, "Ann");
  EXPECT_EQ(view.voice_entries, (std::vector<std::string>{"Random", "Ann"}));
  EXPECT_EQ(settings::get_text("voice"), "Ann");
  const auto ann = voices::ref_for("Ann");
  ASSERT_TRUE(ann.has_value());
  EXPECT_EQ(app->voice_ref(), ann);
  EXPECT_DOUBLE_EQ(app->_selected_voice_gain(), 1.5);

  hold_worker();
  app->_speak_external("for Ann", "chat", "viewer", "for Ann");
  app->_on_voice_changed(LirraApp::RANDOM_VOICE);
  script->gate->open();
  ASSERT_TRUE(posts.run_until([&] { return script->synth_calls().size() == 2; }));
  EXPECT_EQ(script->synth_calls()[1].second, ann);

  struct Gain {
    const char* name;
    double gain;
  };
  for (const Gain& g : {Gain{"", 1.0}, Gain{"Random", 1.0}, Gain{"Female 1", 1.0}, Gain{"Ann", 1.5},
                        Gain{"Nobody", 1.0}}) {
    EXPECT_DOUBLE_EQ(app->_voice_gain(g.name), g.gain) << g.name;
  }
}

TEST_F(AppSpeech, AVanishedReferenceClipIsReportedAndTheLibraryIsKept) {
  add_clone("Bob");
  start();
  app->_refresh_voices("Bob");
  const auto ref = app->voice_ref();
  ASSERT_TRUE(ref.has_value());
  const auto manifest = read_file(voices::manifest_path());
  fs::remove(*ref);

  SpeechItem item = SpeechItem::tts("hello", VoiceRef::current());
  item.on_done = rec.done("line");
  ASSERT_TRUE(app->_enqueue_speech(std::move(item)));
  ASSERT_TRUE(wait_done(1));
  EXPECT_FALSE(rec.outcomes()[0].success);
  const std::string missing = "the voice's reference clip is missing (" + ref->filename().string() +
                              "); choose the voice again or add it anew";
  EXPECT_TRUE(wait_status("Twitch: could not play: " + missing));

  app->_on_speak();
  EXPECT_TRUE(wait_status("Synthesis failed: " + missing));
  EXPECT_EQ(view.busy.back(), false);
  EXPECT_TRUE(script->synth_calls().empty());  // the engine never got a missing file
  EXPECT_EQ(read_file(voices::manifest_path()), manifest);
}

TEST_F(AppSpeech, AnEngineThatFailsEveryLineFailsEachItemAndTheQueueGoesOn) {
  script->synth_error = "model crashed";
  start();
  ASSERT_TRUE(app->_enqueue_speech(line("one", "one")));
  ASSERT_TRUE(app->_enqueue_speech(line("two", "two")));
  ASSERT_TRUE(wait_done(2));
  for (const auto& o : rec.outcomes()) EXPECT_FALSE(o.success) << o.id;
  posts.drain();
  int reported = 0;
  for (const auto& s : view.statuses) reported += s == "Twitch: could not play: model crashed";
  // The second failure says the same: the line already shows it and is left as it is.
  EXPECT_EQ(reported, 1);

  app->_on_speak();
  EXPECT_TRUE(wait_status("Synthesis failed: model crashed"));
  EXPECT_EQ(view.busy.back(), false);
  EXPECT_EQ(view.busy_bars.back(), false);
  EXPECT_TRUE(player.plays().empty());
}

TEST_F(AppSpeech, ASoundThatNoLongerDecodesIsReportedAndTheLibraryIsKept) {
  add_sound("ding", 0.2);
  start();
  const auto path = sounds::path_for("ding");
  ASSERT_TRUE(path.has_value());
  const auto manifest = read_file(sounds::manifest_path());
  write_file_atomic(*path, "this is not audio any more");
  app->_test_reward_action("sound:ding");
  ASSERT_TRUE(posts.run_until([&] {
    return view.status().starts_with("Twitch: could not play: ");
  })) << view.status();
  EXPECT_NE(view.status().find("ding"), std::string::npos) << view.status();
  EXPECT_EQ(read_file(sounds::manifest_path()), manifest);
  EXPECT_TRUE(player.plays().empty());
}

TEST_F(AppSpeech, WithoutPresetClipsThePickerFallsBackToItsFirstEntry) {
  settings::set("voice", "Female 1");  // stored, but its clip is not shipped here
  start();
  EXPECT_EQ(view.voice_entries, std::vector<std::string>{"Random"});
  EXPECT_EQ(view.voice, "Random");
  EXPECT_FALSE(app->voice_ref().has_value());
  app->_test_reward_action("voice:");
  ASSERT_EQ(player.wait_for_plays(1).size(), 1u);
  const auto synths = script->synth_calls();
  ASSERT_EQ(synths.size(), 1u);
  EXPECT_EQ(synths[0].first, LirraApp::TEST_MESSAGE);
  EXPECT_FALSE(synths[0].second.has_value());  // no default preset: a random speaker
}

TEST_F(AppSpeech, TestButtonsPlayActionsLocally) {
  add_clone("Ann");
  add_sound("ding", 0.25);
  add_media("wave", 0.5, "");
  start();
  app->_test_reward_action("media:nope");
  EXPECT_TRUE(wait_status("Media alert 'nope' is missing."));
  app->_test_reward_action("sound:nope");
  app->_test_reward_action("Voice:Ann");
  app->_test_reward_action("tts:hello");
  EXPECT_EQ(app->speech_queue_size(), 0u);

  app->_test_reward_action("voice:Ann");
  app->_test_reward_action("sound:ding");
  app->_test_reward_action("media:wave");
  const auto plays = player.wait_for_plays(2);
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[1].bytes, wav_bytes(tone(0.25)));
  const auto synths = script->synth_calls();
  ASSERT_EQ(synths.size(), 1u);
  EXPECT_EQ(synths[0].first, "This is a test message.");
  EXPECT_EQ(synths[0].second, voices::ref_for("Ann"));

  struct Playable {
    const char* action;
    bool playable;
  };
  for (const Playable& p :
       {Playable{"voice:", true}, Playable{"voice:Ann", true}, Playable{"voice:Ghost", false},
        Playable{"sound:ding", true}, Playable{"sound:gone", false}, Playable{"media:wave", true},
        Playable{"media:gone", false}, Playable{"tts:x", false}, Playable{"", false}}) {
    EXPECT_EQ(app->_action_playable(p.action), p.playable) << p.action;
  }
}

TEST_F(AppSpeech, SpeakPlaysTheTrimmedTextAndSaysDone) {
  start();
  view.text = "   ";
  app->_on_speak();
  EXPECT_EQ(view.status(), "Nothing to speak: the text box is empty.");

  view.text = "  Hello there.  ";
  const size_t busy_before = view.busy.size();
  app->_on_speak();
  EXPECT_EQ(view.status(), "Synthesizing...");
  EXPECT_EQ(view.busy.back(), true);
  EXPECT_EQ(view.busy_bars.back(), true);
  ASSERT_TRUE(wait_status("Done."));
  EXPECT_EQ(view.busy.back(), false);
  EXPECT_EQ(view.busy.size(), busy_before + 2);
  EXPECT_EQ(script->synth_calls().back().first, "Hello there.");
  EXPECT_EQ(player.wait_for_plays(1).size(), 1u);
}

TEST_F(AppSpeech, SpeakWithoutAPlayerKeepsTheUnavailableMessage) {
  start();
  testing::ScopedEnv no_player("LIRRA_PLAYER", (scratch.path() / "no-player").string());
  app->_on_speak();
  ASSERT_TRUE(wait_status("Playback unavailable; use Save WAV."));
  posts.drain();
  EXPECT_EQ(view.status(), "Playback unavailable; use Save WAV.");
  EXPECT_EQ(view.busy.back(), false);
}

TEST_F(AppSpeech, SaveWritesTheWavOrSaysWhyNot) {
  start();
  view.save_path.reset();
  app->_on_save();
  posts.drain();
  EXPECT_TRUE(script->synth_calls().empty());  // a cancelled dialog does nothing

  const fs::path out = scratch.path() / "speech.wav";
  view.save_path = out;
  app->_on_save();
  ASSERT_TRUE(wait_status("Saved: " + out.string()));
  posts.drain();
  EXPECT_EQ(view.status(), "Saved: " + out.string());
  const auto bytes = read_file(out);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(bytes->substr(0, 4), "RIFF");

  view.save_path = scratch.path() / "no-such-folder" / "speech.wav";
  app->_on_save();
  ASSERT_TRUE(posts.run_until([&] { return view.status().starts_with("Couldn't save the WAV"); }))
      << view.status();
  EXPECT_EQ(view.busy.back(), false);
}

TEST_F(AppSpeech, ABrokenSettingsFileStartsWithDefaults) {
  fs::create_directories(data_dir());
  write_file_atomic(data_dir() / "settings.json", "{ \"tts_volume\": 0.4, oops");
  start();
  EXPECT_EQ(view.status(), "Ready on CPU. Type text and press Speak.");
  EXPECT_DOUBLE_EQ(app->volume(), 1.0);
  EXPECT_TRUE(app->tts_enabled());
  EXPECT_EQ(app->quant(), "q8_0");
  EXPECT_EQ(app->backend(), "standard");
}

TEST_F(AppSpeech, VolumeIsClampedShownAndStoredOnRelease) {
  start();
  struct Case {
    double slider;
    std::string label;
    double volume;
  };
  for (const Case& c : {Case{55.4, "55%", 0.554}, Case{250, "100%", 1.0}, Case{-5, "0%", 0.0},
                        Case{0.6, "1%", 0.006}}) {
    EXPECT_EQ(app->_on_volume(c.slider), c.label);
    EXPECT_DOUBLE_EQ(app->volume(), c.volume);
  }
  app->_on_volume(42);
  app->_persist_volume();
  EXPECT_DOUBLE_EQ(settings::get_number("tts_volume", 1.0), 0.42);
}

TEST_F(AppSpeech, TheUpdateBannerAndTheLibraryRefresh) {
  start();
  app->_on_update_ready("1.2.3");
  posts.drain();
  EXPECT_EQ(view.banners,
            std::vector<std::string>{"Update 1.2.3 ready - click to restart & apply"});
  app->_on_apply_update();  // nothing staged: nothing happens
  EXPECT_EQ(view.destroyed, 0);
  EXPECT_FALSE(app->check_and_download_update().has_value());

  add_clone("Cara");
  app->_on_library_change();
  EXPECT_EQ(view.library_changes, 1);
  EXPECT_EQ(view.voice_entries, (std::vector<std::string>{"Random", "Cara"}));
}

}  // namespace
}  // namespace lirra
