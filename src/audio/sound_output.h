#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/output_backend.h"
#include "audio/output_role.h"

namespace lirra {

// "Speech output" / "Alerts output".
const char* output_role_label(OutputRole role);

// A device id or name as it may be shown: valid UTF-8 without control characters, so that a
// name cannot forge a line or steer a terminal.
std::string printable_device_text(std::string_view text);

// What the output tells the rest of the program; every hook may be called from any thread and
// must not block.
struct SoundOutputHooks {
  std::function<void(const std::string&)> status;  // a status-line text
  std::function<void(const std::string&)> log;     // one line for lirra.log
  std::function<void()> devices_changed;           // the device list or the default changed
  std::function<void()> first_sample;              // a clip's first samples reached the device
};

// The program's audio output: clips play in-process on the device chosen for their role, from
// memory, through the system's sound server (output_backend.h). When no device opens, the
// external player (playback.h) plays them, with one line in the log; LIRRA_PLAYER forces it.
// One clip at a time: a new clip, from either role, replaces the one playing.
class SoundOutput : public std::enable_shared_from_this<SoundOutput> {
 public:
  // A null backend plays through the external player only.
  SoundOutput(std::unique_ptr<sound::OutputBackend> backend, SoundOutputHooks hooks);
  ~SoundOutput();
  SoundOutput(const SoundOutput&) = delete;
  SoundOutput& operator=(const SoundOutput&) = delete;

  // The system's backend behind this output.
  static std::shared_ptr<SoundOutput> create(SoundOutputHooks hooks);

  // A device's stable id; "" is the system default. Takes effect with the next clip.
  void set_device(OutputRole role, const std::string& id);
  std::string device(OutputRole role) const;
  // The devices last heard of; empty before the first connection or without a server. Never
  // blocks: unconnected, it starts connecting in the background (devices_changed follows).
  std::vector<sound::OutputDevice> devices();
  // What the user sees for a device id (its description, or the id when it was never seen).
  std::string describe(const std::string& id) const;

  // Connects to the sound server on a thread of its own, then says once which chosen device is
  // missing. Never blocks; one attempt at a time.
  void connect_in_background();
  // Connects now, waiting a bounded time. False with `error`.
  bool connect(std::string& error);

  // Starts the clip and returns at once; false when nothing plays. Never throws.
  bool play(std::span<const float> samples, int sample_rate, double gain, OutputRole role);
  // Halts whatever plays, on the device and in the external player. Never throws.
  void stop();
  // Waits until a clip playing on a device has played to its end or failed (true), or `limit`
  // passes (false). True at once when nothing plays on a device.
  bool wait_done(std::chrono::milliseconds limit);
  // Whether the last clip went to a device (false: the external player, or nothing).
  bool on_device() const;
  // Times a device ran dry before a clip's end, since this output was made.
  long underruns() const { return underruns_.load(); }

 private:
  bool play_on_device(std::span<const float> samples, int rate, double gain, OutputRole role);
  std::unique_ptr<sound::OutputStream> start_stream(std::span<const float> samples, int rate,
                                                    double gain, OutputRole role,
                                                    const std::string& device, std::string& error);
  std::string device_for(OutputRole role);
  sound::StreamEvents events_for(OutputRole role);
  void announce_missing(OutputRole role, const std::string& id);
  void devices_changed();
  void fell_back(const std::string& why);
  void stop_locked();
  void finish_clip();

  const std::unique_ptr<sound::OutputBackend> backend_;
  const SoundOutputHooks hooks_;
  const bool forced_external_;  // LIRRA_PLAYER is set

  mutable std::mutex mutex_;  // the current clip; held while the backend starts a stream
  std::unique_ptr<sound::OutputStream> stream_;
  std::chrono::steady_clock::time_point retry_after_{};  // a failed connection is not retried
  bool on_device_ = false;                               // at once on every clip

  // What the backend's thread touches; never held into the backend.
  mutable std::mutex notes_mutex_;
  std::array<std::string, 2> chosen_;
  std::array<bool, 2> missing_said_{};  // "… is not connected" said since the device was last seen
  std::map<std::string, std::string> descriptions_;  // every device seen, by id
  bool fallback_said_ = false;
  bool forced_said_ = false;

  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  long clip_ = 0;       // the current clip's number
  long done_clip_ = 0;  // the last clip that has played out or failed

  std::atomic<long> underruns_{0};
  std::atomic<bool> connecting_{false};
};

}  // namespace lirra
