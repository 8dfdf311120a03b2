// The external player: the fallback of the in-process output, and what LIRRA_PLAYER forces.

#include "audio/playback.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    std::vector<int> pids;
    testing::wait_until(
        [&] {
          pids.clear();
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(log_dir(), ec)) {
            if (entry.path().extension() == ".args") {
              pids.push_back(static_cast<int>(parse_int(entry.path().stem().string()).value_or(0)));
            }
          }
          return pids.size() >= count;
        },
        10s);
    return pids;
  }

  std::vector<std::string> args_of(int pid) const {
    auto lines = split_lines(read_file(log_dir() / (std::to_string(pid) + ".args")).value_or(""));
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  // The clip files in the temp folder.
  std::vector<fs::path> clip_files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp_dir())) found.push_back(entry.path());
    return found;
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

// Each clip goes through a file of this process's own: hidden, named with the process id, 0600,
// never a fixed name that another program could overwrite or read.
TEST_F(Playback, EachClipGetsAPrivateFileWithTheGainBakedIn) {
  const std::vector<float> samples{0.25f, -0.5f, 0.75f};
  const double gains[] = {0.5, 2.0};
  for (std::size_t i = 0; i < std::size(gains); ++i) {
    SCOPED_TRACE(gains[i]);
    const auto before = wait_for_players(i);
    ASSERT_TRUE(playback::play(samples, 22050, gains[i]));
    const auto pids = wait_for_players(i + 1);
    ASSERT_EQ(pids.size(), i + 1);
    const int pid = newcomer(before, pids);
    const auto args = args_of(pid);
    ASSERT_EQ(args.size(), 1u);
    const fs::path clip = args[0];
    EXPECT_EQ(clip.parent_path(), tmp_dir());
    EXPECT_TRUE(
        clip.filename().string().starts_with(".lirra-clip-" + std::to_string(::getpid()) + "-"))
        << clip;
    struct stat info {};
    ASSERT_EQ(::stat(clip.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(log_dir() / (std::to_string(pid) + ".wav")),
              encode_wav(samples, 22050, gains[i]));
    // Only the playing clip's file is kept.
    EXPECT_EQ(clip_files(), std::vector<fs::path>{clip});
  }
  playback::stop();
  EXPECT_TRUE(clip_files().empty()) << "stop leaves the clip file behind";
}

TEST_F(Playback, OneClipAtATimeAndStopSilencesIt) {
  const std::vector<float> clip(2205, 0.1f);
  ASSERT_TRUE(playback::play(clip, 22050));
  const auto first = wait_for_players(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(alive(first[0]));

  ASSERT_TRUE(playback::play(clip, 22050, 0.5));
  const auto both = wait_for_players(2);
  ASSERT_EQ(both.size(), 2u);
  const int second = newcomer(first, both);
  EXPECT_FALSE(alive(first[0])) << "the first clip still plays";
  EXPECT_TRUE(alive(second));

  playback::stop();
  EXPECT_FALSE(alive(second));
  playback::stop();  // nothing playing: nothing happens
}

TEST_F(Playback, CallersRacingStillLeaveOneClipAndOneFile) {
  const std::vector<float> clip(100, 0.1f);
  std::thread speak([&] {
    for (int i = 0; i < 8; ++i) playback::play(clip, 16000);
  });
  std::thread worker([&] {
    for (int i = 0; i < 8; ++i) playback::play(clip, 16000, 2.0);
  });
  speak.join();
  worker.join();
  std::this_thread::sleep_for(300ms);  // let the last player record itself
  const auto pids = wait_for_players(1);
  const auto playing = std::count_if(pids.begin(), pids.end(), alive);
  EXPECT_LE(playing, 1) << "of " << pids.size() << " players";
  EXPECT_EQ(clip_files().size(), 1u);
  playback::stop();
  EXPECT_EQ(std::count_if(pids.begin(), pids.end(), alive), 0);
  EXPECT_TRUE(clip_files().empty());
}

TEST_F(Playback, PlayerOutlivesTheThreadThatStartedIt) {
  std::thread([] { playback::play(std::vector<float>(100, 0.1f), 16000); }).join();
  const auto pids = wait_for_players(1);
  ASSERT_EQ(pids.size(), 1u);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(alive(pids[0]));
}

TEST_F(Playback, PlayerThatAlreadyEndedIsForgotten) {
  const ScopedEnv quick("LIRRA_PLAYER", (dir_.path() / "quick-player").string());
  EXPECT_TRUE(playback::play({}, 16000));
  // An empty clip is a valid 44-byte file.
  ASSERT_EQ(clip_files().size(), 1u);
  EXPECT_EQ(file_size_or_zero(clip_files()[0]), 44u);
  std::this_thread::sleep_for(100ms);
  playback::stop();
  playback::stop();
}

TEST_F(Playback, NoPlayerOrNoTempFolderPlaysNothingAndLeavesNothing) {
  const std::vector<float> clip(100, 0.1f);
  {
    // No override and none of the known players on the search path.
    const ScopedEnv no_override("LIRRA_PLAYER", std::nullopt);
    const ScopedEnv empty_path("PATH", (dir_.path() / "empty").string());
    EXPECT_FALSE(playback::play(clip, 16000));
    EXPECT_EQ(playback::player_name(), "");
  }
  {
    const ScopedEnv missing("LIRRA_PLAYER", (dir_.path() / "no-such-player").string());
    EXPECT_FALSE(playback::play(clip, 16000));
  }
  EXPECT_TRUE(clip_files().empty());
  for (const fs::path& bad_tmp : {dir_.path() / "missing", dir_.path() / "player"}) {
    const ScopedEnv tmp("TMPDIR", bad_tmp.string());
    EXPECT_FALSE(playback::play(clip, 16000));
  }
  playback::stop();
  EXPECT_TRUE(wait_for_players(0).empty()) << "a player started";
}

// A process that ended without stopping (the window's hard exit) left its clip: the next process
// removes it, and leaves live processes' clips and everything else alone.
TEST_F(Playback, ClipsOfEndedProcessesAreSweptAndNothingElse) {
  const int ended = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<int>(child);
  }();
  const std::vector<std::string> swept{".lirra-clip-" + std::to_string(ended) + "-0a1b.wav"};
  const std::vector<std::string> kept{".lirra-clip-" + std::to_string(::getpid()) + "-0a1b.wav",
                                      ".lirra-clip-1-0a1b.wav",  // init: alive
                                      ".lirra-clip-notanumber.wav", "lirra-clip-99999999-x.wav",
                                      ".other-" + std::to_string(ended) + "-0a1b.wav"};
  for (const auto& name : swept) write_file_atomic(tmp_dir() / name, "x");
  for (const auto& name : kept) write_file_atomic(tmp_dir() / name, "x");
  playback::remove_abandoned_clips(tmp_dir());
  for (const auto& name : swept) EXPECT_FALSE(fs::exists(tmp_dir() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(tmp_dir() / name)) << name;
}

}  // namespace
}  // namespace lirra
