#pragma once

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "test_env.h"

namespace lirra::testing {

// A stand-in system player (LIRRA_PLAYER) that keeps a copy of every WAV it is asked to play
// and writes down its process id. Holding, it then waits like a long clip (until it is stopped);
// otherwise it returns at once.
class CopyingPlayer {
 public:
  enum class Mode { hold, return_at_once };

  explicit CopyingPlayer(Mode mode = Mode::hold) {
    const std::string dir = dir_.path().string();
    write_script(script(),
                 "#!/bin/bash\n"
                 "n=$(date +%s%N)\n"
                 "echo $$ > '" +
                     dir +
                     "/pid_'$n\n"
                     "cp \"$1\" '" +
                     dir + "/.part_'$n && mv '" + dir + "/.part_'$n '" + dir + "/clip_'$n.wav\n" +
                     (mode == Mode::hold ? "exec sleep 30\n" : ""));
  }
  std::filesystem::path script() const { return dir_.path() / "player.sh"; }
  std::size_t clip_count() const {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      n += entry.path().filename().string().starts_with("clip_");
    }
    return n;
  }
  // Every clip so far, in the order they were played.
  std::vector<std::filesystem::path> clips() const {
    std::vector<std::filesystem::path> all;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("clip_")) all.push_back(entry.path());
    }
    std::sort(all.begin(), all.end());
    return all;
  }
  // The players' process ids, in the order they started.
  std::vector<pid_t> pids() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().starts_with("pid_")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<pid_t> out;
    for (const auto& file : files) {
      const std::string text = read_file(file).value_or("");
      if (!text.empty()) out.push_back(static_cast<pid_t>(std::stol(text)));
    }
    return out;
  }
  std::optional<std::filesystem::path> first_clip() const {
    std::optional<std::filesystem::path> first;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("clip_") && (!first || entry.path() < *first)) first = entry.path();
    }
    return first;
  }

 private:
  TempDir dir_{"lirra_player_"};
};

}  // namespace lirra::testing
