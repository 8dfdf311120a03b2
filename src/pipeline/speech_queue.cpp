#include "pipeline/speech_queue.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "audio/decode.h"
#include "audio/playback.h"
#include "base/text.h"
#include "base/threads.h"

namespace lirra {

namespace {

constexpr const char* QUEUE_FULL = "Twitch: speech queue full, skipped one.";
constexpr const char* PLAYBACK_UNAVAILABLE = "Twitch: playback unavailable.";
// How often a long wait looks whether the queue is being torn down.
constexpr std::chrono::milliseconds STOP_POLL{100};

void fill_defaults(SpeechQueueDeps& deps) {
  if (!deps.decode) deps.decode = [](const std::filesystem::path& path) { return load_mono(path); };
  if (!deps.play_async) {
    deps.play_async = [](std::span<const float> samples, int rate, double gain, OutputRole) {
      return playback::play(samples, rate, gain);
    };
  }
  if (!deps.stop) deps.stop = [] { playback::stop(); };
  if (!deps.post_status) deps.post_status = [](const std::string&) {};
  if (!deps.overlay) deps.overlay = std::make_shared<OverlaySink>();
}

void call_on_done(const SpeechItem& item, bool outcome) {
  if (!item.on_done) return;
  try {
    item.on_done(outcome);
  } catch (...) {
    // A failing callback never stops the worker.
  }
}

}  // namespace

AudioOutput audio_output_from(const std::string& text) {
  const std::string value = trim_lower(text);
  if (value == "overlay") return AudioOutput::Overlay;
  if (value == "both") return AudioOutput::Both;
  return AudioOutput::App;
}

AudioTargets resolve_targets(AudioOutput output, bool overlay_live) {
  if (overlay_live && output == AudioOutput::Overlay) return {false, true};
  if (overlay_live && output == AudioOutput::Both) return {true, true};
  return {true, false};
}

SpeechQueue::SpeechQueue(SpeechQueueDeps deps) : deps_(std::move(deps)) {
  fill_defaults(deps_);
  worker_ = start_thread("lirra-speech", [this] { run(); });
}

SpeechQueue::~SpeechQueue() {
  stopping_.store(true);
  skip_.set();
  queue_.try_put(nullptr);  // wakes a worker waiting on an empty queue
  if (worker_.joinable()) worker_.join();
}

void SpeechQueue::set_volume(double volume) {
  volume_.store(std::clamp(volume, 0.0, 1.0));
}

std::shared_ptr<OverlaySink> SpeechQueue::overlay() const {
  const std::lock_guard lock(overlay_mutex_);
  return deps_.overlay;
}

void SpeechQueue::set_overlay(std::shared_ptr<OverlaySink> overlay) {
  const std::lock_guard lock(overlay_mutex_);
  deps_.overlay = overlay ? std::move(overlay) : std::make_shared<OverlaySink>();
}

bool SpeechQueue::enqueue(SpeechItem item) {
  if (!enabled()) return false;
  const std::lock_guard lock(speech_lock_);
  if (queue_.size() >= CAPACITY || !queue_.try_put(std::make_unique<SpeechItem>(std::move(item)))) {
    deps_.post_status(QUEUE_FULL);
    return false;
  }
  return true;
}

bool SpeechQueue::enqueue_with_decorations(std::vector<SpeechItem> decorations, SpeechItem line) {
  const std::lock_guard lock(speech_lock_);
  if (has_room(size(), CAPACITY, decorations.size())) {
    for (SpeechItem& decoration : decorations) enqueue(std::move(decoration));
  }
  return enqueue(std::move(line));
}

void SpeechQueue::skip_current(bool quiet) {
  skip_.set();
  deps_.stop();
  try {
    overlay()->clear();
  } catch (...) {
  }
  if (!quiet) deps_.post_status("Skipped.");
}

bool SpeechQueue::overlay_live() const {
  return overlay_on() && overlay()->running();
}

AudioTargets SpeechQueue::audio_targets() const {
  return resolve_targets(audio_output(), overlay_live());
}

bool SpeechQueue::wait_for_clip(double duration) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::max(0.0, duration) + TAIL_SECONDS));
  // Waiting on the flag itself wakes at once on Skip.
  while (Clock::now() < deadline && !stopping_.load()) {
    if (skip_.wait_for(std::min<Clock::duration>(deadline - Clock::now(), STOP_POLL))) {
      deps_.stop();
      try {
        overlay()->clear();
      } catch (...) {
      }
      skip_.clear();
      return true;
    }
  }
  return true;
}

void SpeechQueue::run() {
  for (;;) {
    std::unique_ptr<SpeechItem> item = queue_.get();
    if (!item || stopping_.load()) return;
    if (!enabled()) {
      // Muted: drain without a sound; every queued reward is refunded.
      finish(*item, false);
      continue;
    }
    bool outcome = false;
    try {
      outcome = item->kind == ItemKind::Media ? play_media_item(*item) : play_item(*item);
    } catch (const std::exception& e) {
      outcome = false;
      deps_.post_status(std::string("Twitch: could not play: ") + e.what());
    }
    finish(*item, outcome);
  }
}

void SpeechQueue::finish(SpeechItem& item, bool outcome) {
  call_on_done(item, outcome);
}

bool SpeechQueue::play_item(const SpeechItem& item) {
  const double gain = volume() * item.gain;
  const bool speech = item.kind == ItemKind::Tts;
  const AudioClip clip = speech ? deps_.render(item) : deps_.decode(item.path);
  // Muted while it rendered (which can take seconds): mute means silence.
  if (!enabled() || stopping_.load()) return false;
  // A Skip pressed while this item rendered must not cut it.
  skip_.clear();
  const AudioTargets targets = audio_targets();
  const double duration = clip.duration_s();
  if (overlay_on() && clip.sample_rate != 0 && (speech || targets.overlay)) {
    OverlaySpeech caption;
    caption.text = speech ? item.text : "";
    caption.duration = duration;
    if (targets.overlay) caption.wav = encode_wav(clip.samples, clip.sample_rate, gain);
    caption.label = item.label;
    caption.ev_kind = item.ev_kind;
    try {
      overlay()->speak(caption);
    } catch (...) {
      // The caption is lost; the line is still heard.
    }
  }
  const OutputRole role = speech ? OutputRole::Speech : OutputRole::Alerts;
  if (targets.app && !deps_.play_async(clip.samples, clip.sample_rate, gain, role)) {
    deps_.post_status(PLAYBACK_UNAVAILABLE);
    return false;
  }
  return wait_for_clip(duration);
}

bool SpeechQueue::play_media_item(const SpeechItem& item) {
  const MediaAlert& media = *item.media;
  const double display = media.display_duration();
  const double gain = volume() * item.sound_gain;
  std::optional<AudioClip> sound;
  if (item.sound_path) {
    try {
      sound = deps_.decode(*item.sound_path);
    } catch (...) {
      // The alert goes on without its sound.
    }
  }
  skip_.clear();
  const AudioTargets targets = audio_targets();
  if (overlay_live()) {
    try {
      OverlayMedia show;
      show.path = media.path;
      show.kind = media.kind;
      show.position = media.position;
      show.size = media.size;
      show.duration = display;
      if (targets.overlay && sound) {
        show.sound_wav = encode_wav(sound->samples, sound->sample_rate, gain);
      }
      show.muted = sound.has_value() || !targets.overlay;
      overlay()->show_media(show);
    } catch (const std::exception& e) {
      deps_.post_status(std::string("Overlay: media alert failed: ") + e.what());
    }
  }
  if (targets.app && sound) {
    deps_.play_async(sound->samples, sound->sample_rate, gain, OutputRole::Alerts);
  }
  wait_for_clip(std::max(display, sound ? sound->duration_s() : 0.0));
  return true;
}

}  // namespace lirra
