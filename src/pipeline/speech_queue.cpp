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
  model_.shutdown();  // wakes a worker waiting on an empty or paused queue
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

ItemId SpeechQueue::add(SpeechItem item, QueuePosition position) {
  if (!enabled()) {
    model_.record_drop(std::move(item), ItemEnd::TtsOff);
    return 0;
  }
  const std::lock_guard lock(speech_lock_);
  const ItemId id = model_.push(std::move(item), position);
  if (id == 0) deps_.post_status(QUEUE_FULL);
  return id;
}

bool SpeechQueue::enqueue_with_decorations(std::vector<SpeechItem> decorations, SpeechItem line) {
  const std::lock_guard lock(speech_lock_);
  if (has_room(size(), CAPACITY, decorations.size())) {
    for (SpeechItem& decoration : decorations) enqueue(std::move(decoration));
  }
  return enqueue(std::move(line));
}

ItemId SpeechQueue::note_drop(SpeechItem item, ItemEnd why) {
  return model_.record_drop(std::move(item), why);
}

size_t SpeechQueue::drop_pending(const QueueModel::Match& which, ItemEnd why) {
  auto dropped = model_.drop(which, why);
  // Taken off the queue before it played: a reward is refunded.
  for (const auto& item : dropped) call_on_done(*item, false);
  return dropped.size();
}

bool SpeechQueue::cancel_current(const QueueModel::Match& which, ItemEnd why) {
  // Under the queue's lock, so the stop cannot reach the item after this one.
  return model_.cancel_current(which, why, [this] {
    skip_.set();
    deps_.stop();
  });
}

SpeechQueue::Removal SpeechQueue::remove(ItemId id) {
  const auto by_id = [id](ItemId item, const ItemOrigin&) { return item == id; };
  if (drop_pending(by_id, ItemEnd::Removed) > 0) return Removal::Removed;
  // It may have just left the queue for the worker's hands.
  if (cancel_current(by_id, ItemEnd::Removed)) return Removal::Stopped;
  return Removal::Unknown;
}

size_t SpeechQueue::clear() {
  return drop_pending([](ItemId, const ItemOrigin&) { return true; }, ItemEnd::Cleared);
}

SpeechQueue::Dropped SpeechQueue::drop_where(const QueueModel::Match& which, ItemEnd why) {
  Dropped result;
  const auto noting = [&](ItemId id, const ItemOrigin& origin) {
    if (!which(id, origin)) return false;
    if (result.viewer_name.empty()) result.viewer_name = origin.viewer_name;
    return true;
  };
  result.pending = drop_pending(noting, why);
  result.stopped = cancel_current(noting, why);
  return result;
}

ItemId SpeechQueue::replay(ItemId history_id) {
  auto copy = model_.replay_copy(history_id);
  return copy ? add(std::move(*copy)) : 0;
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
  clip_cut(duration);
  return true;
}

bool SpeechQueue::clip_cut(double duration) {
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
  return false;
}

SpeechQueue::Played SpeechQueue::waited(double duration) {
  if (!clip_cut(duration)) return {true, ItemEnd::Played};
  // Cut by Skip, or stopped by a removal or a moderator.
  return {true, model_.cancelled().value_or(ItemEnd::Skipped)};
}

void SpeechQueue::run() {
  while (std::unique_ptr<SpeechItem> item = model_.next()) {
    if (stopping_.load()) return;
    if (!enabled()) {
      // Muted: drain without a sound; every queued reward is refunded.
      finish(*item, {false, ItemEnd::TtsOff});
      continue;
    }
    Played played;
    try {
      played = item->kind == ItemKind::Media ? play_media_item(*item) : play_item(*item);
    } catch (const std::exception& e) {
      played = {false, ItemEnd::Failed};
      deps_.post_status(std::string("Twitch: could not play: ") + e.what());
    }
    finish(*item, played);
  }
}

void SpeechQueue::finish(SpeechItem& item, Played played) {
  call_on_done(item, played.outcome);
  model_.finish(item, played.end);
}

SpeechQueue::Played SpeechQueue::play_item(const SpeechItem& item) {
  const double gain = volume() * item.gain;
  const bool speech = item.kind == ItemKind::Tts;
  const AudioClip clip = speech ? deps_.render(item) : deps_.decode(item.path);
  // Muted while it rendered (which can take seconds): mute means silence.
  if (!enabled() || stopping_.load()) return {false, ItemEnd::TtsOff};
  // A Skip pressed while this item rendered must not cut it.
  skip_.clear();
  const double duration = clip.duration_s();
  // Removed or moderated while it rendered: it never plays.
  if (const auto why = model_.start(duration)) return {false, *why};
  const AudioTargets targets = audio_targets();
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
    return {false, ItemEnd::Failed};
  }
  return waited(duration);
}

SpeechQueue::Played SpeechQueue::play_media_item(const SpeechItem& item) {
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
  const double wait = std::max(display, sound ? sound->duration_s() : 0.0);
  if (const auto why = model_.start(wait)) return {false, *why};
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
  return waited(wait);
}

}  // namespace lirra
