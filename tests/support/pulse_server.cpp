#include "support/pulse_server.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/env.h"
#include "base/text.h"
#include "test_env.h"

namespace lirra::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* PULSEAUDIO = "/usr/bin/pulseaudio";

std::vector<std::string> with_env(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (const auto& entry : env_snapshot()) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const bool replaced = std::any_of(extra.begin(), extra.end(),
                                      [&](const std::string& e) { return e.starts_with(name); });
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A null sink's module arguments; the quotes keep a description with spaces whole.
std::string sink_arguments(const std::string& name, const std::string& description) {
  return "sink_name=" + name + " sink_properties='device.description=\"" + description + "\"'";
}

}  // namespace

PulseServer::PulseServer() {
  ok_ = start();
}

PulseServer::~PulseServer() {
  if (server_) server_->terminate(5s);
}

std::string PulseServer::address() const {
  return "unix:" + (dir_.path() / "native").string();
}

std::vector<std::string> PulseServer::env() const {
  return {"PULSE_SERVER=" + address(),
          "PULSE_CLIENTCONFIG=" + (dir_.path() / "client.conf").string()};
}

bool PulseServer::start() {
  if (!fs::exists(PULSEAUDIO)) {
    failure_ = "no PulseAudio server: install the pulseaudio package";
    return false;
  }
  const fs::path dir = dir_.path();
  fs::create_directories(dir / "run" / "pulse");
  fs::create_directories(dir / "state");
  fs::create_directories(dir / "config");
  write_file_atomic(dir / "client.conf", "autospawn = no\n");
  // auth-anonymous: the socket lives in a private folder; no cookie to share with clients.
  write_file_atomic(dir / "server.pa",
                    "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                        (dir / "native").string() + "\nload-module module-null-sink " +
                        sink_arguments(SINK_A, DESCRIPTION_A) + "\nload-module module-null-sink " +
                        sink_arguments(SINK_B, DESCRIPTION_B) + "\nset-default-sink " + SINK_A +
                        "\n");
  ProcessSpec spec;
  spec.program = PULSEAUDIO;
  spec.args = {"-n",
               "--daemonize=no",
               "--exit-idle-time=-1",
               "--use-pid-file=no",
               "--realtime=no",
               "--high-priority=no",
               "-F",
               (dir / "server.pa").string(),
               "--log-target=file:" + (dir / "server.log").string()};
  spec.env = with_env({"HOME=" + dir.string(), "XDG_RUNTIME_DIR=" + (dir / "run").string(),
                       "PULSE_RUNTIME_PATH=" + (dir / "run" / "pulse").string(),
                       "PULSE_STATE_PATH=" + (dir / "state").string(),
                       "XDG_CONFIG_HOME=" + (dir / "config").string()});
  try {
    server_ = ChildProcess::start(spec);
  } catch (const std::exception& e) {
    failure_ = e.what();
    return false;
  }
  const bool answers = wait_until([this] { return server_->running() && pactl({"info"}); }, 30s);
  if (!answers) {
    failure_ = "the PulseAudio server did not answer: " +
               read_file(dir / "server.log").value_or("(no log)");
  }
  return answers;
}

std::optional<std::string> PulseServer::pactl(const std::vector<std::string>& args) const {
  ProcessSpec spec;
  spec.program = "/usr/bin/pactl";
  spec.args = args;
  spec.env = with_env(env());
  const ProcessResult result = run_process(spec, 20s);
  if (result.exit_code != 0) return std::nullopt;
  return result.out;
}

bool PulseServer::load_sink(const std::string& name, const std::string& description) const {
  return pactl({"load-module", "module-null-sink", sink_arguments(name, description)}).has_value();
}

bool PulseServer::unload_sink(const std::string& name) const {
  const auto modules = pactl({"list", "short", "modules"});
  if (!modules) return false;
  for (const auto& line : split_lines(*modules)) {
    if (line.find("sink_name=" + name + " ") == std::string::npos &&
        !line.ends_with("sink_name=" + name)) {
      continue;
    }
    return pactl({"unload-module", line.substr(0, line.find('\t'))}).has_value();
  }
  return false;
}

void PulseServer::kill() {
  if (server_) server_->kill();
}

MonitorRecorder::MonitorRecorder(const PulseServer& server, const std::string& sink)
    : file_(dir_.path() / "monitor.raw") {
  const std::string format = "--format=s16le --rate=" + std::to_string(MONITOR_RATE) +
                             " --channels=1 --latency-msec=10 --raw";
  ProcessSpec keep;
  keep.program = "/bin/sh";
  keep.args = {"-c", "exec pacat --playback -d " + sink + " " + format + " < /dev/zero"};
  keep.env = with_env(server.env());
  keep_running_ = ChildProcess::start(keep);
  ProcessSpec record;
  record.program = "/bin/sh";
  record.args = {"-c",
                 "exec parec -d " + sink + ".monitor " + format + " > '" + file_.string() + "'"};
  record.env = with_env(server.env());
  recorder_ = ChildProcess::start(record);
}

MonitorRecorder::~MonitorRecorder() {
  if (recorder_) recorder_->kill();
  if (keep_running_) keep_running_->kill();
}

bool MonitorRecorder::wait_started(std::chrono::milliseconds limit) const {
  return wait_until([this] { return file_size_or_zero(file_) >= 2 * MONITOR_RATE / 50; }, limit);
}

std::vector<float> MonitorRecorder::samples() const {
  const std::string bytes = read_file(file_).value_or("");
  std::vector<float> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    std::int16_t v = 0;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    out[i] = static_cast<float>(v) / 32768.0f;
  }
  return out;
}

bool MonitorRecorder::wait_for_more(double seconds, std::chrono::milliseconds limit) {
  const auto target =
      file_size_or_zero(file_) + static_cast<std::uintmax_t>(seconds * MONITOR_RATE) * 2;
  return wait_until([&] { return file_size_or_zero(file_) >= target; }, limit);
}

std::vector<double> energy_envelope(const std::vector<float>& samples, int rate) {
  const size_t frame = static_cast<size_t>(std::max(1, rate / 100));
  std::vector<double> envelope;
  for (size_t start = 0; start + frame <= samples.size(); start += frame) {
    double sum = 0;
    for (size_t i = start; i < start + frame; ++i) sum += double(samples[i]) * samples[i];
    envelope.push_back(std::sqrt(sum / double(frame)));
  }
  return envelope;
}

double peak_energy(const std::vector<double>& envelope) {
  return envelope.empty() ? 0.0 : *std::max_element(envelope.begin(), envelope.end());
}

Match best_match(const std::vector<double>& whole, const std::vector<double>& part) {
  Match best;
  if (part.empty() || whole.size() < part.size()) return best;
  const double n = static_cast<double>(part.size());
  double part_mean = 0;
  for (const double v : part) part_mean += v;
  part_mean /= n;
  double part_var = 0;
  for (const double v : part) part_var += (v - part_mean) * (v - part_mean);
  for (size_t offset = 0; offset + part.size() <= whole.size(); ++offset) {
    double mean = 0;
    for (size_t i = 0; i < part.size(); ++i) mean += whole[offset + i];
    mean /= n;
    double cov = 0, var = 0;
    for (size_t i = 0; i < part.size(); ++i) {
      const double w = whole[offset + i] - mean;
      cov += w * (part[i] - part_mean);
      var += w * w;
    }
    if (var <= 0 || part_var <= 0) continue;
    const double r = cov / std::sqrt(var * part_var);
    if (r > best.correlation) best = {r, offset};
  }
  return best;
}

std::optional<std::pair<size_t, size_t>> loud_span(const std::vector<double>& envelope,
                                                   double threshold) {
  std::optional<std::pair<size_t, size_t>> span;
  for (size_t i = 0; i < envelope.size(); ++i) {
    if (envelope[i] <= threshold) continue;
    if (!span) span = std::pair{i, i};
    span->second = i;
  }
  return span;
}

std::vector<float> burst_clip(double seconds, int rate, double hz) {
  // On and off stretches of uneven lengths: the envelope has one clear place where it fits.
  constexpr double STRETCHES[] = {0.20, 0.08, 0.12, 0.25, 0.30, 0.10, 0.15, 0.18, 0.07, 0.22};
  std::vector<float> clip(static_cast<size_t>(seconds * rate));
  size_t at = 0;
  for (size_t k = 0; at < clip.size(); ++k) {
    const auto length = static_cast<size_t>(STRETCHES[k % std::size(STRETCHES)] * rate);
    const bool on = k % 2 == 0;
    for (size_t i = at; i < std::min(clip.size(), at + length); ++i) {
      clip[i] = on ? static_cast<float>(0.4 * std::sin(2.0 * M_PI * hz * double(i) / rate)) : 0.0f;
    }
    at += length;
  }
  return clip;
}

}  // namespace lirra::testing
