// The speech side of the application object: the voice picker, the synthesis core, the queue's
// producers, Skip, and the Speak and Save WAV buttons.

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/error.h"
#include "base/text.h"
#include "base/threads.h"
#include "core/app_state.h"
#include "core/lirra_app.h"
#include "library/blocklist.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/voices.h"
#include "store/config.h"
#include "store/settings.h"
#include "stream/actions.h"
#include "stream/framing.h"

namespace lirra {

namespace fs = std::filesystem;

namespace {

bool is_preset_name(const std::string& name) {
  return std::any_of(voices::PRESETS.begin(), voices::PRESETS.end(),
                     [&](const voices::Preset& preset) { return name == preset.name; });
}

}  // namespace

std::optional<fs::path> ref_of_voice(const std::string& name) {
  if (auto preset = voices::preset_ref(name)) return preset;
  return voices::ref_for(name);
}

namespace {

MediaAlert to_media_alert(const media::MediaEntry& entry) {
  MediaAlert alert;
  alert.name = entry.name;
  alert.path = entry.path;
  alert.kind = entry.kind;
  alert.position = entry.position;
  alert.size = entry.size;
  alert.duration = entry.duration;
  alert.natural = entry.natural;
  alert.sound = entry.sound;
  return alert;
}

}  // namespace

void check_reference(const std::optional<fs::path>& ref) {
  std::error_code ec;
  if (ref && !fs::is_regular_file(*ref, ec)) {
    throw Error("the voice's reference clip is missing (" + ref->filename().string() +
                "); choose the voice again or add it anew");
  }
}

AudioClip render_checked(SynthCore& synth, const std::string& text,
                         const std::optional<fs::path>& ref) {
  check_reference(ref);
  return synth.render(text, ref);
}

// ---- Voice picker ----

void LirraApp::_refresh_voices(const std::optional<std::string>& select) {
  std::vector<std::string> entries = voices::preset_names();
  entries.emplace_back(RANDOM_VOICE);
  for (const voices::VoiceInfo& voice : voices::list_voices()) entries.push_back(voice.name);

  const auto listed = [&](const std::optional<std::string>& name) {
    return name && std::find(entries.begin(), entries.end(), *name) != entries.end();
  };
  std::optional<std::string> choice;
  for (const std::optional<std::string>& candidate :
       {select, config::voice(),
        state_->view ? std::optional(state_->view->voice_shown()) : std::optional<std::string>()}) {
    if (listed(candidate)) {
      choice = candidate;
      break;
    }
  }
  if (!choice) {
    choice = listed(std::string(voices::DEFAULT_PRESET)) ? std::string(voices::DEFAULT_PRESET)
                                                         : entries.front();
  }
  if (state_->view) {
    state_->view->set_voice_entries(entries);
    state_->view->show_voice(*choice);
  }
  _on_voice_changed(*choice);
}

void LirraApp::_on_library_change() {
  _refresh_voices();
  if (state_->view) state_->view->library_changed();
  // A removed asset makes a Bits alert unplayable: it must leave the viewer panel.
  _push_bits_alerts();
}

void LirraApp::_on_voice_changed(const std::string& choice) {
  std::optional<fs::path> ref;
  if (choice != RANDOM_VOICE) ref = ref_of_voice(choice);
  {
    const std::lock_guard lock(state_->voice_mutex);
    state_->voice_name = choice;
    state_->voice_ref = ref;
  }
  settings::set("voice", choice);
}

std::optional<fs::path> LirraApp::voice_ref() const {
  const std::lock_guard lock(state_->voice_mutex);
  return state_->voice_ref;
}

std::string LirraApp::voice_name() const {
  const std::lock_guard lock(state_->voice_mutex);
  return state_->voice_name;
}

double LirraApp::_voice_gain(const std::string& name) const {
  if (name.empty() || name == RANDOM_VOICE || is_preset_name(name)) return 1.0;
  return voices::volume_for(name);
}

double LirraApp::_selected_voice_gain() const {
  return _voice_gain(voice_name());
}

// ---- Synthesis core ----

VoiceRef LirraApp::_effective_ref(const VoiceRef& ref) const {
  if (!ref.is_current()) return ref;
  return VoiceRef::from_optional(voice_ref());
}

AudioClip LirraApp::_render(const std::string& text, const VoiceRef& ref) {
  return render_checked(*state_->synth, text, _effective_ref(ref).as_optional());
}

AudioClip LirraApp::_render_parts(const std::vector<std::string>& parts, const VoiceRef& ref) {
  if (parts.size() == 1) return _render(parts.front(), ref);
  // One reference for every segment, so a random voice stays one speaker.
  const auto resolved = _effective_ref(ref).as_optional();
  check_reference(resolved);
  return state_->synth->render_parts(parts, resolved);
}

// ---- Queue producers ----

bool LirraApp::_enqueue_speech(SpeechItem item) {
  return state_->speech->enqueue(std::move(item));
}

bool LirraApp::_queue_has_room(size_t qsize, size_t maxsize, size_t decorations) {
  return SpeechQueue::has_room(qsize, maxsize, decorations);
}

size_t LirraApp::speech_queue_size() const {
  return state_->speech->size();
}

void LirraApp::_speak_external(const std::string& text, const std::optional<std::string>& ev_kind,
                               const std::optional<std::string>& label,
                               const std::optional<std::string>& msg,
                               const std::optional<LineVoice>& voice, const ItemOrigin& origin) {
  std::optional<std::string> shown_label = label;
  if (shown_label && blocklist::is_blocked(*shown_label)) shown_label.reset();

  // A Random-voice line is never split, so it stays one speaker.
  const auto ref = voice ? voice->ref : voice_ref();
  std::vector<std::string> parts;
  if (msg && ref) parts = stream::frame_split(text, *msg);

  // Disk reads before the queue lock.
  std::vector<SpeechItem> decorations;
  if (ev_kind) {
    if (const auto alert = media::alert_for(*ev_kind)) decorations.push_back(_media_item(*alert));
    if (auto sound = sounds::notify_sound_for(*ev_kind)) {
      decorations.push_back(SpeechItem::sound(sound->path, sound->volume));
      decorations.back().name = sound->name;
    }
  }
  for (SpeechItem& decoration : decorations) decoration.origin = origin;

  // The voice and gain are fixed now; a later change of the picker does not touch this line.
  SpeechItem line = SpeechItem::tts(text, VoiceRef::from_optional(ref),
                                    voice ? voice->gain : _selected_voice_gain());
  if (parts.size() > 1) line.parts = std::move(parts);
  line.ev_kind = ev_kind;
  line.label = shown_label;
  line.origin = origin;
  state_->speech->enqueue_with_decorations(std::move(decorations), std::move(line));
}

std::optional<SpeechItem> LirraApp::_media_item(const std::string& name) {
  const auto entry = media::get_media(name);
  if (!entry) return std::nullopt;
  return _media_item(*entry);
}

SpeechItem LirraApp::_media_item(const media::MediaEntry& entry) {
  std::optional<fs::path> sound_path;
  double sound_gain = 1.0;
  if (!entry.sound.empty()) {
    if (const auto sound = sounds::find(entry.sound)) {
      sound_path = sound->path;
      sound_gain = sound->volume;
    }
  }
  return SpeechItem::media_alert(to_media_alert(entry), sound_path, sound_gain);
}

bool LirraApp::_fire_media_alert(const std::string& name, std::function<void(bool)> on_done,
                                 const ItemOrigin& origin) {
  auto item = _media_item(name);
  if (!item) {
    post_status("Media alert '" + name + "' is missing.");
    return false;
  }
  item->on_done = std::move(on_done);
  item->origin = origin;
  return _enqueue_speech(std::move(*item));
}

void LirraApp::_test_reward_action(const std::string& action) {
  const auto parsed = stream::parse_action(action);
  if (!parsed.kind) return;
  const ItemOrigin test = ItemOrigin::of(ItemSource::Test);
  if (*parsed.kind == "media") {
    _fire_media_alert(parsed.name, {}, test);
  } else if (*parsed.kind == "sound") {
    if (auto item = _sound_item(parsed.name)) {
      item->origin = test;
      _enqueue_speech(std::move(*item));
    }
  } else {
    const auto ref = parsed.name.empty() ? voices::default_preset_ref() : ref_of_voice(parsed.name);
    SpeechItem item =
        SpeechItem::tts(TEST_MESSAGE, VoiceRef::from_optional(ref), _voice_gain(parsed.name));
    item.origin = test;
    _enqueue_speech(std::move(item));
  }
}

std::optional<SpeechItem> LirraApp::_sound_item(const std::string& name) {
  const auto sound = sounds::find(name);
  if (!sound) return std::nullopt;
  SpeechItem item = SpeechItem::sound(sound->path, sound->volume);
  item.name = sound->name;
  return item;
}

bool LirraApp::_action_playable(const std::string& action) {
  const auto parsed = stream::parse_action(action);
  if (!parsed.kind) return false;
  if (*parsed.kind == "voice") return parsed.name.empty() || ref_of_voice(parsed.name).has_value();
  if (*parsed.kind == "sound") return sounds::path_for(parsed.name).has_value();
  return media::path_for(parsed.name).has_value();
}

// ---- Pacing, Skip, targets ----

AudioTargets LirraApp::_audio_targets() const {
  return state_->speech->audio_targets();
}

bool LirraApp::_wait_for_clip(double duration) {
  return state_->speech->wait_for_clip(duration);
}

void LirraApp::_skip_current(bool quiet) {
  state_->speech->skip_current(quiet);
  // The Speak button's clip is cut too.
  ++state_->typed_clip;
  _on_playing_ended(0);
}

void LirraApp::set_overlay_sink(std::shared_ptr<OverlaySink> sink) {
  state_->overlay = sink ? sink : std::make_shared<OverlaySink>();
  state_->speech->set_overlay(state_->overlay);
}

void LirraApp::set_overlay_on(bool on) {
  state_->speech->set_overlay_on(on);
}

void LirraApp::set_audio_output(const std::string& output) {
  state_->speech->set_audio_output(audio_output_from(output));
}

// ---- Speak and Save WAV ----

void LirraApp::_synthesize_async(
    std::function<bool(const AudioClip&, const std::string& text)> then) {
  const std::string text = state_->view ? trim(state_->view->text_box()) : "";
  if (text.empty()) {
    _set_status("Nothing to speak: the text box is empty.");
    return;
  }
  _set_busy(true);
  _busy_bar(true);
  _set_status("Synthesizing...");
  const auto ref = voice_ref();
  const GuardedPoster poster(state_->seams.post, state_);
  start_daemon("lirra-synth",
               [this, synth = state_->synth, poster, text, ref, then = std::move(then)] {
                 try {
                   auto clip = std::make_shared<AudioClip>(render_checked(*synth, text, ref));
                   poster([this, clip, text, then] {
                     // `then` reports whether it left a status of its own that "Done." must not
                     // replace.
                     const bool own_status = then(*clip, text);
                     _busy_bar(false);
                     _set_busy(false);
                     if (!own_status) _set_status("Done.");
                   });
                 } catch (const std::exception& e) {
                   poster([this, message = std::string(e.what())] {
                     _busy_bar(false);
                     _set_busy(false);
                     _set_status("Synthesis failed: " + message);
                   });
                 }
               });
}

void LirraApp::_on_speak() {
  _synthesize_async(
      [this](const AudioClip& clip, const std::string& text) { return _play(clip, text); });
}

bool LirraApp::_play(const AudioClip& clip, const std::string& text) {
  const AudioTargets targets = _audio_targets();
  const double gain = volume();
  if (targets.app) {
    // The selected voice's own gain is not applied here; queued lines apply it.
    const bool playing =
        state_->sound->play(clip.samples, clip.sample_rate, gain, OutputRole::Speech);
    if (!playing && !targets.overlay) {
      _set_status("Playback unavailable; use Save WAV.");
      return true;
    }
  }
  if (state_->speech->overlay_on() && clip.sample_rate != 0) {
    OverlaySpeech caption;
    caption.text = text;
    caption.duration = clip.duration_s();
    if (targets.overlay) caption.wav = encode_wav(clip.samples, clip.sample_rate, gain);
    try {
      state_->overlay->speak(caption);
    } catch (...) {
    }
  }
  _show_typed_line(clip.duration_s());
  return true;
}

void LirraApp::_show_typed_line(double seconds) {
  // The clip is not paced by the worker: its status ends when its length has passed.
  const unsigned clip = ++state_->typed_clip;
  state_->now_status.playing(0, queue_text::TYPED_LINE);
  _set_status(queue_text::TYPED_LINE);
  const GuardedPoster poster(state_->seams.post, state_);
  start_daemon("lirra-speak-end", [this, poster, clip, seconds] {
    std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, seconds)));
    poster([this, clip] {
      if (clip == state_->typed_clip) _on_playing_ended(0);
    });
  });
}

void LirraApp::_on_save() {
  if (!state_->view) return;
  const auto path = state_->view->ask_save_wav_path();
  if (!path) return;
  _synthesize_async([this, path = *path](const AudioClip& clip, const std::string&) {
    try {
      save_wav(path, clip.samples, clip.sample_rate);
      _set_status("Saved: " + path.string());
    } catch (const std::exception& e) {
      _set_status("Couldn't save the WAV file: " + std::string(e.what()));
    }
    return true;
  });
}

}  // namespace lirra
