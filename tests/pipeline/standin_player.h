#pragma once

// A stand-in for the system's sound player: a script that LIRRA_PLAYER points at. Each start
// appends "{unix time} {WAV file size}" to plays.log beside it and then sleeps until it is
// stopped, like a player holding a long clip. The temp folder (where playback
// writes its WAV files) is redirected into the same folder.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/playback.h"
#include "audio/wav.h"
#include "base/files.h"
#include "test_env.h"

namespace lirra::testing {

struct PlayRecord {
  double started = 0;  // seconds since the epoch, as the player saw it
  long long bytes = 0;
};

inline double epoch_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class StandinPlayer {
 public:
  StandinPlayer() {
    const auto script = dir_.path() / "player.sh";
    // Builtins first, one fork: the next clip replaces (kills) this player, and a loaded machine
    // must not lose the record of a player that was slow to start.
    write_script(script,
                 "#!/bin/bash\n"
                 "started=$EPOCHREALTIME\n"
                 "size=$(stat -c %s \"$1\")\n"
                 "printf '%s %s\\n' \"$started\" \"$size\" >> '" +
                     log().string() + "'\nexec sleep 60\n");
    player_.emplace("LIRRA_PLAYER", script.string());
  }
  ~StandinPlayer() { playback::stop(); }
  StandinPlayer(const StandinPlayer&) = delete;
  StandinPlayer& operator=(const StandinPlayer&) = delete;

  std::filesystem::path log() const { return dir_.path() / "plays.log"; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  std::vector<PlayRecord> plays() const {
    std::vector<PlayRecord> out;
    std::ifstream in(log());
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      PlayRecord record;
      if (fields >> record.started >> record.bytes) out.push_back(record);
    }
    return out;
  }

  // Waits until at least n clips have started; returns what was seen.
  std::vector<PlayRecord> wait_for_plays(size_t n, double timeout_s = 10.0) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    auto seen = plays();
    while (seen.size() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      seen = plays();
    }
    return seen;
  }

 private:
  TempDir dir_;
  ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};
  std::optional<ScopedEnv> player_;
};

// A tone of the given length; the frequency makes each clip's WAV distinct.
inline AudioClip tone(double seconds, double hz = 440.0, int rate = 16000) {
  AudioClip clip;
  clip.sample_rate = rate;
  const auto n = static_cast<size_t>(seconds * rate);
  clip.samples.resize(n);
  for (size_t i = 0; i < n; ++i) {
    clip.samples[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * hz * i / rate));
  }
  return clip;
}

// The size of the WAV file that playback writes for a clip: what the stand-in logs.
inline long long wav_bytes(const AudioClip& clip) {
  return 44 + 2 * static_cast<long long>(clip.samples.size());
}

}  // namespace lirra::testing
