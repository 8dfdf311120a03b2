#include "audio/sound_output.h"

#include <algorithm>
#include <utility>

#include "audio/playback.h"
#include "base/env.h"
#include "base/text.h"
#include "base/threads.h"
#include "store/config.h"

namespace lirra {

namespace {

using namespace std::chrono_literals;

// After a failed connection, clips go straight to the external player for a while instead of
// each waiting for a server that is not there.
constexpr auto RETRY_PAUSE = 5s;

size_t slot(OutputRole role) {
  return role == OutputRole::Speech ? 0 : 1;
}

bool listed(const std::vector<sound::OutputDevice>& devices, const std::string& id) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const sound::OutputDevice& d) { return d.id == id; });
}

void call(const std::function<void(const std::string&)>& hook, const std::string& text) {
  if (hook) hook(text);
}

}  // namespace

const char* output_role_label(OutputRole role) {
  return role == OutputRole::Speech ? "Speech output" : "Alerts output";
}

std::string printable_device_text(std::string_view text) {
  std::string out = sanitize_utf8(text);
  std::replace_if(
      out.begin(), out.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
  return out;
}

SoundOutput::SoundOutput(std::unique_ptr<sound::OutputBackend> backend, SoundOutputHooks hooks)
    : backend_(std::move(backend)),
      hooks_(std::move(hooks)),
      forced_external_(!trim(env_get_or(config::ENV_PLAYER, "")).empty()) {
  if (backend_) backend_->set_devices_changed([this] { devices_changed(); });
}

SoundOutput::~SoundOutput() {
  stop();
  // Its thread calls back into this object: it ends before any member goes.
  if (backend_) backend_->close();
}

std::shared_ptr<SoundOutput> SoundOutput::create(SoundOutputHooks hooks) {
  return std::make_shared<SoundOutput>(sound::make_system_backend(), std::move(hooks));
}

void SoundOutput::set_device(OutputRole role, const std::string& id) {
  const std::lock_guard lock(notes_mutex_);
  chosen_[slot(role)] = id;
  missing_said_[slot(role)] = false;
}

std::string SoundOutput::device(OutputRole role) const {
  const std::lock_guard lock(notes_mutex_);
  return chosen_[slot(role)];
}

std::vector<sound::OutputDevice> SoundOutput::devices() {
  if (!backend_) return {};
  if (!backend_->connected()) connect_in_background();
  return backend_->devices();
}

std::string SoundOutput::describe(const std::string& id) const {
  const std::lock_guard lock(notes_mutex_);
  const auto found = descriptions_.find(id);
  return found != descriptions_.end() ? found->second : id;
}

void SoundOutput::connect_in_background() {
  if (!backend_ || forced_external_ || connecting_.exchange(true)) return;
  start_daemon("lirra-audio-init", [weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    std::string error;
    const bool connected = self->connect(error);
    self->connecting_.store(false);
    if (!connected) return;
    // A chosen device that is absent at start is said once, before any clip needs it.
    for (const OutputRole role : {OutputRole::Speech, OutputRole::Alerts}) {
      const std::string id = self->device(role);
      if (!id.empty() && !listed(self->backend_->devices(), id)) self->announce_missing(role, id);
    }
  });
}

bool SoundOutput::connect(std::string& error) {
  if (!backend_) {
    error = "no audio device support on this system";
    return false;
  }
  return backend_->connect(error);
}

bool SoundOutput::play(std::span<const float> samples, int sample_rate, double gain,
                       OutputRole role) {
  try {
    const std::lock_guard lock(mutex_);
    stop_locked();
    if (sample_rate <= 0 || samples.empty()) return true;  // nothing to hear, nothing failed
    if (!forced_external_ && backend_) {
      if (play_on_device(samples, sample_rate, gain, role)) return true;
    } else if (forced_external_) {
      const std::lock_guard notes(notes_mutex_);
      if (!std::exchange(forced_said_, true)) {
        call(hooks_.log,
             "audio: LIRRA_PLAYER is set; clips play through " + playback::player_name());
      }
    }
    return playback::play(samples, sample_rate, gain);
  } catch (...) {
    return false;
  }
}

// Mutex held.
bool SoundOutput::play_on_device(std::span<const float> samples, int rate, double gain,
                                 OutputRole role) {
  std::string error;
  const auto now = std::chrono::steady_clock::now();
  if (now < retry_after_) return false;
  if (!backend_->connect(error)) {
    retry_after_ = now + RETRY_PAUSE;
    fell_back(error);
    return false;
  }
  const std::string chosen = device_for(role);
  stream_ = start_stream(samples, rate, gain, role, chosen, error);
  if (!stream_ && !chosen.empty()) {
    // The chosen device refused the stream (it went away a moment ago): the default.
    announce_missing(role, chosen);
    stream_ = start_stream(samples, rate, gain, role, "", error);
  }
  if (!stream_) {
    fell_back(error);
    return false;
  }
  on_device_ = true;
  const std::lock_guard notes(notes_mutex_);
  if (std::exchange(fallback_said_, false)) call(hooks_.log, "audio: playing on devices again");
  return true;
}

std::unique_ptr<sound::OutputStream> SoundOutput::start_stream(std::span<const float> samples,
                                                               int rate, double gain,
                                                               OutputRole role,
                                                               const std::string& device,
                                                               std::string& error) {
  auto feed = std::make_shared<sound::ClipFeed>(samples, rate, gain);
  return backend_->start(std::move(feed), device, events_for(role), error);
}

// The chosen device when the server lists it, else the default ("") after saying so once.
std::string SoundOutput::device_for(OutputRole role) {
  const std::string id = device(role);
  if (id.empty() || listed(backend_->devices(), id)) return id;
  announce_missing(role, id);
  return "";
}

sound::StreamEvents SoundOutput::events_for(OutputRole role) {
  long clip = 0;
  {
    const std::lock_guard lock(done_mutex_);
    clip = ++clip_;
  }
  sound::StreamEvents events;
  events.first_write = [this] {
    if (hooks_.first_sample) hooks_.first_sample();
  };
  events.underrun = [this] { ++underruns_; };
  events.device_lost = [this, role](const std::string& id) { announce_missing(role, id); };
  events.failed = [this, clip](const std::string& reason) {
    call(hooks_.status, "Audio output failed: " + reason + ".");
    call(hooks_.log, "audio: a clip was cut: " + reason);
    {
      const std::lock_guard lock(done_mutex_);
      done_clip_ = std::max(done_clip_, clip);
    }
    done_cv_.notify_all();
  };
  events.finished = [this, clip] {
    {
      const std::lock_guard lock(done_mutex_);
      done_clip_ = std::max(done_clip_, clip);
    }
    done_cv_.notify_all();
  };
  return events;
}

void SoundOutput::announce_missing(OutputRole role, const std::string& id) {
  std::string text;
  {
    const std::lock_guard lock(notes_mutex_);
    if (chosen_[slot(role)] != id || std::exchange(missing_said_[slot(role)], true)) return;
    const auto found = descriptions_.find(id);
    const std::string name =
        printable_device_text(found != descriptions_.end() ? found->second : id);
    text = std::string(output_role_label(role)) + " \"" + name +
           "\" is not connected; using the system default.";
  }
  call(hooks_.status, text);
  call(hooks_.log, "audio: " + text);
}

// The backend's thread: a chosen device seen again may be said missing again later.
void SoundOutput::devices_changed() {
  const auto now = backend_->devices();
  {
    const std::lock_guard lock(notes_mutex_);
    for (const auto& device : now) descriptions_[device.id] = device.description;
    for (const OutputRole role : {OutputRole::Speech, OutputRole::Alerts}) {
      if (listed(now, chosen_[slot(role)])) missing_said_[slot(role)] = false;
    }
  }
  if (hooks_.devices_changed) hooks_.devices_changed();
}

void SoundOutput::fell_back(const std::string& why) {
  {
    const std::lock_guard lock(notes_mutex_);
    if (std::exchange(fallback_said_, true)) return;
  }
  const std::string player = playback::player_name();
  call(hooks_.log, "audio: no output device could be opened (" + why + "); playing through " +
                       (player.empty() ? std::string("no external player either") : player));
}

void SoundOutput::stop() {
  try {
    const std::lock_guard lock(mutex_);
    stop_locked();
  } catch (...) {
  }
}

// Mutex held.
void SoundOutput::stop_locked() {
  stream_.reset();
  if (std::exchange(on_device_, false)) finish_clip();
  playback::stop();
}

void SoundOutput::finish_clip() {
  {
    const std::lock_guard lock(done_mutex_);
    done_clip_ = clip_;
  }
  done_cv_.notify_all();
}

bool SoundOutput::wait_done(std::chrono::milliseconds limit) {
  std::unique_lock lock(done_mutex_);
  return done_cv_.wait_for(lock, limit, [this] { return done_clip_ >= clip_; });
}

bool SoundOutput::on_device() const {
  const std::lock_guard lock(mutex_);
  return on_device_;
}

}  // namespace lirra
