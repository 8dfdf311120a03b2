#include "pipeline/speech_queue.h"

#include <gtest/gtest.h>

#include <mutex>

#include "audio/playback.h"
#include "base/error.h"
#include "base/files.h"
#include "pipeline/speech_fakes.h"
#include "pipeline/standin_player.h"

namespace lirra {
namespace {

using testing::Gate;
using testing::Recorder;
using testing::RecordingOverlay;
using testing::seconds_between;
using testing::StandinPlayer;
using testing::SteadyClock;
using testing::tone;
using testing::wav_bytes;

// Renders "line <seconds>" as a tone of that length, holds "block <seconds>" at the gate first,
// and fails on "fail".
AudioClip fake_render(const SpeechItem& item, Gate& gate) {
  const std::string& text = item.text;
  if (text == "fail") throw Error("engine exploded");
  if (text.starts_with("block")) gate.pass();
  const auto space = text.rfind(' ');
  const double seconds = space == std::string::npos ? 0.2 : std::stod(text.substr(space + 1));
  return tone(seconds, 300.0 + 1000.0 * seconds);
}

class SpeechQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { make_queue(); }
  void TearDown() override {
    gate_->open();
    queue_.reset();
  }

  // A fresh queue (and gate) within one test.
  void restart() {
    TearDown();
    gate_ = std::make_unique<Gate>();
    make_queue();
  }

  void make_queue() {
    SpeechQueueDeps deps;
    deps.render = [this](const SpeechItem& item) { return fake_render(item, *gate_); };
    deps.play_async = [this](std::span<const float> samples, int rate, double gain,
                             OutputRole role) {
      {
        const std::lock_guard lock(mutex_);
        play_calls_.push_back(SteadyClock::now());
        play_roles_.push_back(role);
      }
      return playback::play(samples, rate, gain);
    };
    deps.post_status = [this](const std::string& text) { rec_.status(text); };
    deps.overlay = overlay_;
    queue_ = std::make_unique<SpeechQueue>(std::move(deps));
  }

  SpeechItem line(const std::string& text, const std::string& id) {
    SpeechItem item = SpeechItem::tts(text, VoiceRef::random());
    item.on_done = rec_.done(id);
    return item;
  }

  std::filesystem::path sound_file(const std::string& name, double seconds) {
    const auto path = scratch_.path() / name;
    save_wav(path, tone(seconds, 200.0 + 500.0 * seconds).samples, 16000);
    return path;
  }

  std::vector<SteadyClock::time_point> play_calls() {
    const std::lock_guard lock(mutex_);
    return play_calls_;
  }
  std::vector<OutputRole> play_roles() {
    const std::lock_guard lock(mutex_);
    return play_roles_;
  }

  // Holds the worker inside a render so the queue can be filled.
  void hold_worker() {
    ASSERT_TRUE(queue_->enqueue(line("block 0.01", "held")));
    ASSERT_TRUE(gate_->wait_entered(1));
  }

  StandinPlayer player_;
  TempDir scratch_;
  Recorder rec_;
  std::unique_ptr<Gate> gate_ = std::make_unique<Gate>();
  std::shared_ptr<RecordingOverlay> overlay_ = std::make_shared<RecordingOverlay>();
  std::mutex mutex_;
  std::vector<SteadyClock::time_point> play_calls_;
  std::vector<OutputRole> play_roles_;
  std::unique_ptr<SpeechQueue> queue_;
};

TEST(SpeechQueueRules, RoomCountsTheDecorationsAndTheLineAfterThem) {
  struct Case {
    size_t qsize, decorations;
    bool room;
  };
  const Case cases[] = {{17, 2, true}, {18, 2, false}, {18, 1, true}, {19, 1, false},
                        {19, 0, true}, {20, 0, false}, {0, 2, true},  {25, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.qsize << " queued, " << c.decorations << " decorations");
    EXPECT_EQ(SpeechQueue::has_room(c.qsize, 20, c.decorations), c.room);
  }
}

TEST(SpeechQueueRules, OnlyALiveOverlayTakesAudioFromTheSpeakers) {
  struct Case {
    AudioOutput output;
    bool live;
    AudioTargets targets;
  };
  const Case cases[] = {
      {AudioOutput::App, true, {true, false}},      {AudioOutput::Overlay, true, {false, true}},
      {AudioOutput::Both, true, {true, true}},      {AudioOutput::App, false, {true, false}},
      {AudioOutput::Overlay, false, {true, false}}, {AudioOutput::Both, false, {true, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_targets(c.output, c.live), c.targets);
  }
  EXPECT_EQ(audio_output_from(" Overlay "), AudioOutput::Overlay);
  EXPECT_EQ(audio_output_from("BOTH"), AudioOutput::Both);
  EXPECT_EQ(audio_output_from("speakers"), AudioOutput::App);
}

TEST_F(SpeechQueueTest, EventItemsPlayMediaThenSoundThenLinePacedByTheirLength) {
  MediaAlert alert;
  alert.name = "confetti";
  alert.path = scratch_.path() / "confetti.gif";
  alert.kind = "image";
  alert.duration = 0.5;
  const auto paired = sound_file("paired.wav", 0.3);
  const auto ding = sound_file("ding.wav", 0.4);
  SpeechItem media = SpeechItem::media_alert(alert, paired);
  media.on_done = rec_.done("media");
  SpeechItem sound = SpeechItem::sound(ding);
  sound.on_done = rec_.done("sound");
  std::vector<SpeechItem> decorations;
  decorations.push_back(std::move(media));
  decorations.push_back(std::move(sound));

  ASSERT_TRUE(queue_->enqueue_with_decorations(std::move(decorations), line("line 0.25", "line")));
  ASSERT_TRUE(rec_.wait_done(3));

  const auto outcomes = rec_.outcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].id, "media");
  EXPECT_EQ(outcomes[1].id, "sound");
  EXPECT_EQ(outcomes[2].id, "line");
  for (const auto& o : outcomes) EXPECT_TRUE(o.success) << o.id;

  const auto plays = player_.wait_for_plays(3);
  ASSERT_EQ(plays.size(), 3u);
  EXPECT_EQ(plays[0].bytes, wav_bytes(tone(0.3)));
  EXPECT_EQ(plays[1].bytes, wav_bytes(tone(0.4)));
  EXPECT_EQ(plays[2].bytes, wav_bytes(tone(0.25)));

  // The alert holds the queue for its display time (longer than its sound), plus the tail.
  const auto calls = play_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_GE(seconds_between(calls[0], calls[1]), 0.5 + 0.15 - 0.01);
  EXPECT_GE(seconds_between(calls[1], calls[2]), 0.4 + 0.15 - 0.01);
  // Sounds and media alerts play on the alerts output, spoken lines on the speech output.
  EXPECT_EQ(play_roles(),
            (std::vector<OutputRole>{OutputRole::Alerts, OutputRole::Alerts, OutputRole::Speech}));
}

TEST_F(SpeechQueueTest, EachClipIsFollowedByTheTailBeforeTheNextStarts) {
  ASSERT_TRUE(queue_->enqueue(line("line 0.2", "a")));
  ASSERT_TRUE(queue_->enqueue(line("line 0.3", "b")));
  ASSERT_TRUE(rec_.wait_done(2));
  const auto calls = play_calls();
  ASSERT_EQ(calls.size(), 2u);
  const double gap = seconds_between(calls[0], calls[1]);
  EXPECT_GE(gap, 0.2 + SpeechQueue::TAIL_SECONDS - 0.01);
  EXPECT_LT(gap, 0.2 + SpeechQueue::TAIL_SECONDS + 1.0);
  const auto outcomes = rec_.outcomes();
  EXPECT_GE(seconds_between(calls[1], outcomes[1].at), 0.3 + SpeechQueue::TAIL_SECONDS - 0.01);

  const auto before = SteadyClock::now();
  EXPECT_TRUE(queue_->wait_for_clip(-3.0));  // a negative length still waits out the tail
  EXPECT_GE(seconds_between(before, SteadyClock::now()), SpeechQueue::TAIL_SECONDS - 0.01);
}

TEST_F(SpeechQueueTest, SkipCutsThePlayingClipAtOnceAndCountsAsDelivered) {
  ASSERT_TRUE(queue_->enqueue(line("line 5.0", "long")));
  ASSERT_EQ(player_.wait_for_plays(1).size(), 1u);
  const auto pressed = SteadyClock::now();
  queue_->skip_current(false);
  ASSERT_TRUE(rec_.wait_done(1));
  const auto outcomes = rec_.outcomes();
  EXPECT_TRUE(outcomes[0].success);  // a skipped reward line is fulfilled, not refunded
  // Documented as within 0.05 s; bounded loosely here so a busy machine does not fail it.
  EXPECT_LT(seconds_between(pressed, outcomes[0].at), 0.5);
  EXPECT_GE(overlay_->clears(), 1);
  EXPECT_TRUE(rec_.wait_status("Skipped."));

  // The next clip is not cut by the Skip that ended this one.
  ASSERT_TRUE(queue_->enqueue(line("line 0.3", "next")));
  ASSERT_TRUE(rec_.wait_done(2));
  const auto calls = play_calls();
  EXPECT_GE(seconds_between(calls.back(), rec_.outcomes()[1].at), 0.3 + 0.15 - 0.01);
}

TEST_F(SpeechQueueTest, SkipPressedWhileALineRendersDoesNotSkipThatLine) {
  ASSERT_TRUE(queue_->enqueue(line("block 0.4", "rendering")));
  ASSERT_TRUE(gate_->wait_entered(1));
  queue_->skip_current(true);
  gate_->open();
  ASSERT_TRUE(rec_.wait_done(1));
  const auto calls = play_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_GE(seconds_between(calls[0], rec_.outcomes()[0].at), 0.4 + 0.15 - 0.01);
  EXPECT_TRUE(rec_.outcomes()[0].success);
}

TEST_F(SpeechQueueTest, MutingDrainsTheBacklogSilentlyAndReportsFailure) {
  ASSERT_TRUE(queue_->enqueue(line("block 0.2", "rendering")));
  ASSERT_TRUE(gate_->wait_entered(1));
  for (const char* id : {"q1", "q2", "q3"}) ASSERT_TRUE(queue_->enqueue(line("line 0.2", id)));
  // What the master switch does when it turns off.
  queue_->skip_current(true);
  queue_->set_enabled(false);
  EXPECT_FALSE(queue_->enqueue(line("line 0.2", "refused")));
  gate_->open();
  ASSERT_TRUE(rec_.wait_done(4));
  for (const auto& o : rec_.outcomes()) EXPECT_FALSE(o.success) << o.id;
  EXPECT_TRUE(player_.plays().empty());
  EXPECT_TRUE(play_calls().empty());
  // Muting is silent: no queue-full or skip message.
  EXPECT_TRUE(rec_.statuses().empty());

  queue_->set_enabled(true);
  ASSERT_TRUE(queue_->enqueue(line("line 0.1", "after")));
  ASSERT_TRUE(rec_.wait_done(5));
  EXPECT_EQ(rec_.outcomes().back().id, "after");
  EXPECT_TRUE(rec_.outcomes().back().success);
  EXPECT_EQ(player_.wait_for_plays(1).size(), 1u);
}

TEST_F(SpeechQueueTest, ANearFullQueueTakesTheLineButNotItsDecorations) {
  struct Case {
    size_t queued;
    bool line_in;
    size_t size_after;
  };
  const Case cases[] = {{17, true, 20}, {18, true, 19}, {20, false, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.queued << " queued");
    restart();
    hold_worker();
    for (size_t i = 0; i < c.queued; ++i) ASSERT_TRUE(queue_->enqueue(line("line 0.01", "fill")));
    ASSERT_EQ(queue_->size(), c.queued);
    std::vector<SpeechItem> decorations;
    decorations.push_back(SpeechItem::sound(sound_file("ding.wav", 0.1)));
    decorations.push_back(SpeechItem::sound(sound_file("dong.wav", 0.1)));
    EXPECT_EQ(queue_->enqueue_with_decorations(std::move(decorations), line("line 0.01", "ev")),
              c.line_in);
    EXPECT_EQ(queue_->size(), c.size_after);
  }
  EXPECT_TRUE(rec_.wait_status("Twitch: speech queue full, skipped one."));
}

TEST_F(SpeechQueueTest, AFullQueueRefusesWithoutCallingTheItemsCallback) {
  hold_worker();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(queue_->enqueue(line("line 0.01", "fill")));
  EXPECT_FALSE(queue_->enqueue(line("line 0.01", "dropped")));
  EXPECT_EQ(rec_.statuses(), std::vector<std::string>{"Twitch: speech queue full, skipped one."});
  gate_->open();
  ASSERT_TRUE(rec_.wait_done(21, 20.0));
  for (const auto& o : rec_.outcomes()) EXPECT_NE(o.id, "dropped");
}

TEST_F(SpeechQueueTest, FailuresAreReportedAndTheWorkerGoesOn) {
  const auto broken = scratch_.path() / "broken.wav";
  write_file_atomic(broken, "RIFF....WAVEnot really audio");
  SpeechItem bad_sound = SpeechItem::sound(broken);
  bad_sound.on_done = rec_.done("broken sound");
  SpeechItem gone_sound = SpeechItem::sound(scratch_.path() / "gone.wav");
  gone_sound.on_done = rec_.done("gone sound");
  SpeechItem throwing = line("line 0.05", "throwing callback");
  throwing.on_done = [](bool) { throw std::runtime_error("callback failed"); };

  ASSERT_TRUE(queue_->enqueue(line("fail", "engine")));
  ASSERT_TRUE(queue_->enqueue(std::move(bad_sound)));
  ASSERT_TRUE(queue_->enqueue(std::move(gone_sound)));
  ASSERT_TRUE(queue_->enqueue(std::move(throwing)));
  ASSERT_TRUE(queue_->enqueue(line("line 0.05", "fine")));
  ASSERT_TRUE(rec_.wait_done(4));

  const auto outcomes = rec_.outcomes();
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_FALSE(outcomes[0].success);
  EXPECT_FALSE(outcomes[1].success);
  EXPECT_FALSE(outcomes[2].success);
  EXPECT_EQ(outcomes[3].id, "fine");
  EXPECT_TRUE(outcomes[3].success);
  const auto statuses = rec_.statuses();
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], "Twitch: could not play: engine exploded");
  EXPECT_TRUE(statuses[1].starts_with("Twitch: could not play: ")) << statuses[1];
  EXPECT_NE(statuses[1].find("broken.wav"), std::string::npos) << statuses[1];
  EXPECT_TRUE(statuses[2].starts_with("Twitch: could not play: ")) << statuses[2];
  // The source files are left as they were.
  EXPECT_EQ(read_file(broken).value_or(""), "RIFF....WAVEnot really audio");
}

TEST_F(SpeechQueueTest, WithoutAPlayerTheClipIsNotDeliveredAndNotWaitedOut) {
  testing::ScopedEnv no_player("LIRRA_PLAYER", (scratch_.path() / "no-such-player").string());
  const auto start = SteadyClock::now();
  ASSERT_TRUE(queue_->enqueue(line("line 5.0", "line")));
  ASSERT_TRUE(rec_.wait_done(1));
  EXPECT_FALSE(rec_.outcomes()[0].success);
  EXPECT_LT(seconds_between(start, rec_.outcomes()[0].at), 2.0);
  EXPECT_EQ(rec_.statuses(), std::vector<std::string>{"Twitch: playback unavailable."});
}

TEST_F(SpeechQueueTest, AudioGoesWhereTheTargetsSayAndNeverGetsLost) {
  struct Case {
    const char* what;
    AudioOutput output;
    bool overlay_on;
    bool overlay_running;
    bool speakers;
    bool overlay_audio;
    bool caption;
  };
  const Case cases[] = {
      {"overlay output, overlay off", AudioOutput::Overlay, false, false, true, false, false},
      {"overlay output, overlay on but not serving", AudioOutput::Overlay, true, false, true, false,
       true},
      {"overlay output, overlay live", AudioOutput::Overlay, true, true, false, true, true},
      {"both, overlay live", AudioOutput::Both, true, true, true, true, true},
      {"app, overlay live", AudioOutput::App, true, true, true, false, true},
  };
  size_t done = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    overlay_->live = c.overlay_running;
    queue_->set_overlay_on(c.overlay_on);
    queue_->set_audio_output(c.output);
    const size_t calls_before = play_calls().size();
    const size_t spoken_before = overlay_->spoken().size();
    SpeechItem item = line("line 0.05", c.what);
    item.label = "viewer";
    item.ev_kind = "chat";
    ASSERT_TRUE(queue_->enqueue(std::move(item)));
    ASSERT_TRUE(rec_.wait_done(++done));
    EXPECT_TRUE(rec_.outcomes().back().success);
    EXPECT_EQ(play_calls().size() - calls_before, c.speakers ? 1u : 0u);
    const auto spoken = overlay_->spoken();
    ASSERT_EQ(spoken.size() - spoken_before, c.caption ? 1u : 0u);
    if (c.caption) {
      EXPECT_EQ(spoken.back().text, "line 0.05");
      EXPECT_EQ(spoken.back().label, "viewer");
      EXPECT_EQ(spoken.back().ev_kind, "chat");
      EXPECT_NEAR(spoken.back().duration, 0.05, 0.001);
      EXPECT_EQ(spoken.back().wav.has_value(), c.overlay_audio);
    }
  }
}

TEST_F(SpeechQueueTest, AFailingCaptionStillLetsTheLineBeHeard) {
  overlay_->live = true;
  overlay_->refuse_speech = true;
  queue_->set_overlay_on(true);
  queue_->set_audio_output(AudioOutput::Both);
  ASSERT_TRUE(queue_->enqueue(line("line 0.05", "caption fails")));
  ASSERT_TRUE(rec_.wait_done(1));
  EXPECT_TRUE(rec_.outcomes()[0].success);
  EXPECT_EQ(play_calls().size(), 1u);
}

TEST_F(SpeechQueueTest, AMediaAlertWithoutSoundHoldsTheQueueForItsDisplayTime) {
  MediaAlert alert;
  alert.path = scratch_.path() / "wave.gif";
  alert.kind = "image";
  alert.duration = 0.0;
  alert.natural = 0.6;  // automatic: the natural length
  SpeechItem media = SpeechItem::media_alert(alert, std::nullopt);
  media.on_done = rec_.done("media");
  const auto start = SteadyClock::now();
  ASSERT_TRUE(queue_->enqueue(std::move(media)));
  ASSERT_TRUE(rec_.wait_done(1));
  EXPECT_TRUE(rec_.outcomes()[0].success);
  EXPECT_GE(seconds_between(start, rec_.outcomes()[0].at), 0.6 + 0.15 - 0.01);
  EXPECT_TRUE(player_.plays().empty());
}

TEST_F(SpeechQueueTest, ALiveOverlayShowsTheAlertAndARefusalDoesNotStopIt) {
  overlay_->live = true;
  queue_->set_overlay_on(true);
  MediaAlert alert;
  alert.path = scratch_.path() / "clip.mp4";
  alert.kind = "video";
  alert.position = "top-left";
  alert.size = 55;
  alert.duration = 0.5;
  SpeechItem first = SpeechItem::media_alert(alert, sound_file("paired.wav", 0.2), 0.5);
  first.on_done = rec_.done("shown");
  ASSERT_TRUE(queue_->enqueue(std::move(first)));
  ASSERT_TRUE(rec_.wait_done(1));
  const auto shown = overlay_->media();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].position, "top-left");
  EXPECT_EQ(shown[0].size, 55);
  EXPECT_DOUBLE_EQ(shown[0].duration, 0.5);
  EXPECT_TRUE(shown[0].muted);                   // the paired sound replaces the video's own
  EXPECT_FALSE(shown[0].sound_wav.has_value());  // the speakers play it, not the page
  EXPECT_EQ(player_.wait_for_plays(1).size(), 1u);

  overlay_->refuse_media = true;
  SpeechItem second = SpeechItem::media_alert(alert, std::nullopt);
  second.on_done = rec_.done("refused");
  ASSERT_TRUE(queue_->enqueue(std::move(second)));
  ASSERT_TRUE(rec_.wait_done(2));
  EXPECT_TRUE(rec_.outcomes()[1].success);
  EXPECT_TRUE(rec_.wait_status("Overlay: media alert failed: no page is open"));
}

TEST(MediaAlertTiming, DisplayDurationFallsBackAndIsCapped) {
  struct Case {
    double duration, natural, expected;
  };
  const Case cases[] = {{3.0, 9.0, 3.0},   {0.0, 7.5, 7.5},   {0.0, 0.0, 5.0},
                        {90.0, 0.0, 60.0}, {0.0, 75.0, 60.0}, {-1.0, -1.0, 5.0}};
  for (const Case& c : cases) {
    MediaAlert alert;
    alert.duration = c.duration;
    alert.natural = c.natural;
    EXPECT_DOUBLE_EQ(alert.display_duration(), c.expected) << c.duration << " / " << c.natural;
  }
}

TEST(VoiceRefStates, TheCurrentVoiceMarkerAndTheRandomVoiceStayApart) {
  const VoiceRef current;
  const VoiceRef random = VoiceRef::random();
  const VoiceRef clip = VoiceRef::clip("/voices/a.ref.wav");
  EXPECT_TRUE(current.is_current());
  EXPECT_NE(current, random);
  EXPECT_TRUE(random.is_random());
  EXPECT_FALSE(random.as_optional().has_value());
  EXPECT_EQ(clip.as_optional(), std::filesystem::path("/voices/a.ref.wav"));
  EXPECT_EQ(VoiceRef::from_optional(std::nullopt), random);
  EXPECT_EQ(SpeechItem::tts("hi").ref, current);
}

}  // namespace
}  // namespace lirra
