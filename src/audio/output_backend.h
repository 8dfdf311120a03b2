#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/clip_feed.h"

// The system's sound server as the in-process output sees it: one unit per system
// (output_backend_linux.cpp: PulseAudio, and so PipeWire, through libpulse; output_backend_qt.cpp:
// Qt Multimedia's QAudioSink, WASAPI and Core Audio elsewhere).
namespace lirra::sound {

struct OutputDevice {
  std::string id;           // stable across restarts (a PulseAudio sink name)
  std::string description;  // what the user sees
  bool is_default = false;
  bool operator==(const OutputDevice&) const = default;
};

// What a playing stream reports, from the backend's own thread. Handlers must not block and must
// not call back into the backend.
struct StreamEvents {
  std::function<void()> first_write;  // the clip's first samples went to the device
  std::function<void()> underrun;     // the device ran dry before the clip's end
  // The stream's device went away; the rest of the clip goes on on the system default.
  std::function<void(const std::string& device_id)> device_lost;
  // The server went away or refused the stream mid-clip; the clip is cut.
  std::function<void(const std::string& reason)> failed;
  std::function<void()> finished;  // the whole clip has played
};

// One clip playing on a device. Destroying it silences the device at once.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
};

class OutputBackend {
 public:
  virtual ~OutputBackend() = default;

  // Connects to the sound server unless connected; waits a bounded time. False with `error`.
  virtual bool connect(std::string& error) = 0;
  virtual bool connected() const = 0;
  // The output devices last heard of (empty until connected). Never blocks on the server.
  virtual std::vector<OutputDevice> devices() const = 0;
  // Called from the backend's thread when the list or the default changes. Set before connect.
  virtual void set_devices_changed(std::function<void()> changed) = 0;
  // Ends the backend's thread: no call comes from it after this returns. Streams go first.
  virtual void close() = 0;
  // Starts `feed` on the device with this id ("" = the system default) and returns once its first
  // samples are on their way; nullptr with `error` when it cannot.
  virtual std::unique_ptr<OutputStream> start(std::shared_ptr<ClipFeed> feed,
                                              const std::string& device_id, StreamEvents events,
                                              std::string& error) = 0;
};

// The system's backend; nullptr where there is none.
std::unique_ptr<OutputBackend> make_system_backend();

}  // namespace lirra::sound
