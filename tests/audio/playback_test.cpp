#include "audio/playback.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/wav.h"
#include "base/files.h"
#include "base/text.h"
#include "test_env.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;

// A stand-in for pw-play/paplay/aplay: records its pid and arguments, keeps a copy of the WAV
// it was given, then plays (sleeps) until killed.
constexpr const char* PLAYER_SCRIPT = R"SH(#!/bin/sh
log="$(dirname "$0")/log"
mkdir -p "$log"
cp "$1" "$log/$$.wav"
printf '%s\n' "$@" > "$log/$$.args.tmp" && mv "$log/$$.args.tmp" "$log/$$.args"
exec sleep 30
)SH";

bool alive(int pid) {
  return ::kill(pid, 0) == 0;
}

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_dir());
    write_script("player", PLAYER_SCRIPT);
    write_script("quick-player", "#!/bin/sh\nexit 0\n");
  }
  void TearDown() override { playback::stop(); }

  fs::path tmp_dir() const { return dir_.path() / "tmp"; }
  fs::path log_dir() const { return dir_.path() / "log"; }

  void write_script(const std::string& name, const std::string& text) {
    testing::write_script(dir_.path() / name, text);
  }

  // The pids of the player runs so far, once there are at least `count` (or after 10 s).
  std::vector<int> wait_for_players(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      std::vector<int> pids;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(log_dir(), ec)) {
        if (entry.path().extension() == ".args") {
          pids.push_back(static_cast<int>(parse_int(entry.path().stem().string()).value_or(0)));
        }
      }
      if (pids.size() >= count || std::chrono::steady_clock::now() > deadline) return pids;
      std::this_thread::sleep_for(10ms);
    }
  }

  std::vector<std::string> args_of(int pid) const {
    auto lines = split_lines(read_file(log_dir() / (std::to_string(pid) + ".args")).value_or(""));
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  static int newcomer(const std::vector<int>& before, const std::vector<int>& after) {
    for (const int pid : after) {
      if (std::find(before.begin(), before.end(), pid) == before.end()) return pid;
    }
    return 0;
  }

  TempDir dir_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_dir().string()};
  ScopedEnv player_{"LIRRA_PLAYER", (dir_.path() / "player").string()};
};

TEST_F(Playback, GainIsBakedIntoTheFileThePlayerGets) {
  const std::vector<float> samples{0.25f, -0.5f, 0.75f};
  struct Case {
    const char* label;
    std::optional<fs::path> (*play)(std::span<const float>, int, double);
    const char* file;
    double gain;
  };
  const Case cases[] = {{"play", playback::play, "lirra_play.wav", 0.5},
                        {"play_async", playback::play_async, "lirra_chat.wav", 2.0}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const auto path = c.play(samples, 22050, c.gain);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, tmp_dir() / c.file);
    const auto before = wait_for_players(i);
    const auto pids = wait_for_players(i + 1);
    ASSERT_EQ(pids.size(), i + 1);
    const int pid = newcomer(before, pids);
    EXPECT_EQ(args_of(pid), std::vector<std::string>{path->string()});
    EXPECT_EQ(read_file(log_dir() / (std::to_string(pid) + ".wav")),
              encode_wav(samples, 22050, c.gain));
    // The file itself holds the scaled clip too (it is only ever overwritten, never deleted).
    EXPECT_EQ(read_file(*path), encode_wav(samples, 22050, c.gain));
  }
}

TEST_F(Playback, OneClipAtATimeAndStopSilencesIt) {
  const std::vector<float> clip(2205, 0.1f);
  ASSERT_TRUE(playback::play(clip, 22050));
  const auto first = wait_for_players(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(alive(first[0]));

  ASSERT_TRUE(playback::play_async(clip, 22050));
  const auto both = wait_for_players(2);
  ASSERT_EQ(both.size(), 2u);
  const int second = newcomer(first, both);
  EXPECT_FALSE(alive(first[0])) << "the first clip still plays";
  EXPECT_TRUE(alive(second));

  playback::stop();
  EXPECT_FALSE(alive(second));
  playback::stop();  // nothing playing: nothing happens
}

TEST_F(Playback, CallersRacingStillLeaveOneClip) {
  const std::vector<float> clip(100, 0.1f);
  std::thread speak([&] {
    for (int i = 0; i < 8; ++i) playback::play(clip, 16000);
  });
  std::thread worker([&] {
    for (int i = 0; i < 8; ++i) playback::play_async(clip, 16000);
  });
  speak.join();
  worker.join();
  std::this_thread::sleep_for(300ms);  // let the last player record itself
  const auto pids = wait_for_players(1);
  const auto playing = std::count_if(pids.begin(), pids.end(), alive);
  EXPECT_LE(playing, 1) << "of " << pids.size() << " players";
  playback::stop();
  EXPECT_EQ(std::count_if(pids.begin(), pids.end(), alive), 0);
}

TEST_F(Playback, PlayerOutlivesTheThreadThatStartedIt) {
  std::thread([] { playback::play_async(std::vector<float>(100, 0.1f), 16000); }).join();
  const auto pids = wait_for_players(1);
  ASSERT_EQ(pids.size(), 1u);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(alive(pids[0]));
}

TEST_F(Playback, PlayerThatAlreadyEndedIsForgotten) {
  const ScopedEnv quick("LIRRA_PLAYER", (dir_.path() / "quick-player").string());
  EXPECT_TRUE(playback::play({}, 16000).has_value());
  std::this_thread::sleep_for(100ms);
  playback::stop();
  playback::stop();
  // An empty clip is a valid 44-byte file.
  EXPECT_EQ(file_size_or_zero(tmp_dir() / "lirra_play.wav"), 44u);
}

TEST_F(Playback, NoPlayerOrNoTempFolderGivesNull) {
  const std::vector<float> clip(100, 0.1f);
  {
    // No override and none of the known players on the search path.
    const ScopedEnv no_override("LIRRA_PLAYER", std::nullopt);
    const ScopedEnv empty_path("PATH", (dir_.path() / "empty").string());
    EXPECT_FALSE(playback::play(clip, 16000).has_value());
    EXPECT_FALSE(playback::play_async(clip, 16000).has_value());
    // The temp file is still written.
    EXPECT_EQ(read_file(tmp_dir() / "lirra_chat.wav"), encode_wav(clip, 16000));
  }
  {
    const ScopedEnv missing("LIRRA_PLAYER", (dir_.path() / "no-such-player").string());
    EXPECT_FALSE(playback::play_async(clip, 16000).has_value());
  }
  for (const fs::path& bad_tmp : {dir_.path() / "missing", dir_.path() / "player"}) {
    const ScopedEnv tmp("TMPDIR", bad_tmp.string());
    EXPECT_FALSE(playback::play(clip, 16000).has_value());
    EXPECT_FALSE(playback::play_async(clip, 16000).has_value());
  }
  playback::stop();
  EXPECT_TRUE(wait_for_players(0).empty()) << "a player started";
}

}  // namespace
}  // namespace lirra
