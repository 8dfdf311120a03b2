#pragma once

// A PulseAudio server of the test's own (Debian's `pulseaudio`): private runtime, state and
// config folders, one UNIX socket, two null sinks "lirra_a" (the default) and "lirra_b". Nothing
// of a system or user instance is touched; the server is stopped by its process id. Programs
// reach it through PULSE_SERVER (env()). Each sink's monitor can be recorded with `parec`.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"

namespace lirra::testing {

inline constexpr int MONITOR_RATE = 48000;

class PulseServer {
 public:
  static constexpr const char* SINK_A = "lirra_a";
  static constexpr const char* SINK_B = "lirra_b";
  static constexpr const char* DESCRIPTION_A = "Sink A";
  static constexpr const char* DESCRIPTION_B = "Sink B";

  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Whether the server started and answers; why not when it did not.
  bool ok() const { return ok_; }
  const std::string& failure() const { return failure_; }
  // "unix:/…/native", for PULSE_SERVER.
  std::string address() const;
  // The environment entries a client program needs ("PULSE_SERVER=…" and a client config that
  // never starts a server of its own).
  std::vector<std::string> env() const;

  // pactl against this server; its standard output, nullopt when it failed.
  std::optional<std::string> pactl(const std::vector<std::string>& args) const;
  bool load_sink(const std::string& name, const std::string& description) const;
  bool unload_sink(const std::string& name) const;
  // Kills the server (SIGKILL), as a crash would.
  void kill();

 private:
  bool start();

  TempDir dir_{"lirra_pulse_"};
  std::unique_ptr<ChildProcess> server_;
  bool ok_ = false;
  std::string failure_;
};

// Records one sink's monitor (mono, 16-bit, 48 kHz) into a file while it lives. A silent
// stream played into the sink keeps it running, so the recording is continuous and the sink
// works in small blocks from the first moment.
class MonitorRecorder {
 public:
  MonitorRecorder(const PulseServer& server, const std::string& sink);
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  // Waits until the recording has started (bytes arrive).
  bool wait_started(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The samples recorded so far, in -1..1.
  std::vector<float> samples() const;
  // Waits until at least `seconds` more audio than now has been recorded.
  bool wait_for_more(double seconds, std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  TempDir dir_{"lirra_monitor_"};
  std::filesystem::path file_;
  std::unique_ptr<ChildProcess> keep_running_;
  std::unique_ptr<ChildProcess> recorder_;
};

// ---- Comparing sound by its loudness over time ----

// RMS of each 10 ms frame.
std::vector<double> energy_envelope(const std::vector<float>& samples, int rate);
// The loudest frame's RMS.
double peak_energy(const std::vector<double>& envelope);
// The best Pearson correlation of `part` against `whole` at any offset where it fits, with the
// offset in frames.
struct Match {
  double correlation = 0;
  size_t offset = 0;
};
Match best_match(const std::vector<double>& whole, const std::vector<double>& part);
// The first and last frames louder than `threshold` (nullopt when none is).
std::optional<std::pair<size_t, size_t>> loud_span(const std::vector<double>& envelope,
                                                   double threshold);

// A clip that is easy to find by its envelope: bursts of a tone with pauses of different lengths.
std::vector<float> burst_clip(double seconds, int rate, double hz = 440.0);

}  // namespace lirra::testing
