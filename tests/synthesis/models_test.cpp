/*
 * Tests the models module: how the voice, GGUF and whisper model names are read from the
 * environment, the size and back-off helpers, and the downloads that go through the hub client
 * into a cache kept in the data folder. ModelsHubTest adds a GGUF repository with two quantisation
 * files and a whisper repository to the loopback hub, and sets LIRRA_* variables so the models
 * functions fetch from it. HF_HUB_CACHE is cleared so that prepare_env puts the cache under the
 * data folder. Progress records the status and fraction callbacks under a mutex, and LockHolder
 * holds a download lock from a thread or from a forked child so clear_stale_state can be tested
 * against a held lock.
 */
#include "synthesis/models.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/event_flag.h"
#include "store/paths.h"
#include "synthesis/file_lock.h"
#include "synthesis/hub_fixture.h"

namespace lirra::testing {
namespace {

using Fault = HubServer::Fault;
namespace models = lirra::models;

TEST(ModelsTest, IdentitiesComeFromTheEnvironmentOrTheirDefaults) {
  struct Case {
    const char* variable;
    std::string (*read)();
    const char* fallback;
  };
  const Case cases[] = {
      {"LIRRA_VOXCPM_MODEL", models::model_id, "openbmb/VoxCPM2"},
      {"LIRRA_GGUF_REPO", models::gguf_repo, "tolvar/VoxCPM2-GGUF"},
      {"LIRRA_GGUF_FILE", models::gguf_file, "voxcpm2-q8_0-audiovae-f16.gguf"},
      {"LIRRA_WHISPER_REPO", models::whisper_repo, "ggerganov/whisper.cpp"},
      {"LIRRA_WHISPER_FILE", models::whisper_file, "ggml-small.bin"},
  };
  // Each variable is tried unset, blank and padded: a blank value counts as unset, and surrounding
  // whitespace, including the newline, is trimmed.
  for (const auto& c : cases) {
    {
      const ScopedEnv unset(c.variable, std::nullopt);
      EXPECT_EQ(c.read(), c.fallback) << c.variable;
    }
    {
      const ScopedEnv blank(c.variable, "   ");
      EXPECT_EQ(c.read(), c.fallback) << c.variable;
    }
    const ScopedEnv set(c.variable, "  custom/value \n");
    EXPECT_EQ(c.read(), "custom/value") << c.variable;
  }
  EXPECT_EQ(models::gguf_file_for_quant("q4_k"), "voxcpm2-q4_k-audiovae-f16.gguf");
  EXPECT_EQ(models::gguf_file_for_quant("q8_0"), "voxcpm2-q8_0-audiovae-f16.gguf");
  // An unknown quantisation falls back to the q8_0 file name.
  EXPECT_EQ(models::gguf_file_for_quant("bogus"), "voxcpm2-q8_0-audiovae-f16.gguf");
}

TEST(ModelsTest, AudiovaeTagAndSizes) {
  // Clears the path override so the tag comes from LIRRA_GGUF_FILE alone.
  const ScopedEnv no_path("LIRRA_GGUF_PATH", std::nullopt);
  struct Case {
    const char* file;
    const char* tag;
  };
  // The cases show how the tag is chosen. The first lower-case "audiovae-..." part wins, without
  // ".gguf". A name without it, including the upper-case one, is returned whole.
  const Case cases[] = {
      {"voxcpm2-q8_0-audiovae-f16.gguf", "audiovae-f16"},
      {"voxcpm2-q4_k-audiovae-f16.gguf", "audiovae-f16"},
      {"x-audiovae-bf16-audiovae-q8.gguf", "audiovae-bf16"},
      {"plain-model.gguf", "plain-model.gguf"},
      {"AUDIOVAE-F16.gguf", "AUDIOVAE-F16.gguf"},
  };
  for (const auto& c : cases) {
    const ScopedEnv file("LIRRA_GGUF_FILE", c.file);
    EXPECT_EQ(models::audiovae_tag(), c.tag) << c.file;
  }
  // Decimal gigabytes with one decimal: 1'600'000'000 / 1e9 gives 1.6, and 12.34 shows as 12.3.
  EXPECT_EQ(models::_human_gb(1'600'000'000), "1.6 GB");
  EXPECT_EQ(models::_human_gb(0), "0.0 GB");
  EXPECT_EQ(models::_human_gb(12'340'000'000), "12.3 GB");
  // The delay doubles with each attempt (2, 4, 8), and the fourth attempt is capped at 15 where 16
  // would follow.
  EXPECT_EQ(models::retry_delay(1).count(), 2);
  EXPECT_EQ(models::retry_delay(3).count(), 8);
  EXPECT_EQ(models::retry_delay(4).count(), 15);
}

class ModelsHubTest : public HubFixture {
 protected:
  static constexpr const char* GGUF_REPO = "test-org/gguf";
  // HIGH is 200 KiB and LIGHT is 400 KiB, a ratio that the progress test relies on.
  static constexpr const char* HIGH = "voxcpm2-q8_0-audiovae-f16.gguf";
  static constexpr const char* LIGHT = "voxcpm2-q4_k-audiovae-f16.gguf";

  // The extra repositories are written before HubFixture::SetUp adds the default files and starts
  // the hub.
  void SetUp() override {
    add_file(GGUF_REPO, HIGH, model_bytes(200 * 1024, 3));
    add_file(GGUF_REPO, LIGHT, model_bytes(400 * 1024, 4));
    add_file("test-org/whisper", "ggml-small.bin", model_bytes(2 * 1024, 5));
    HubFixture::SetUp();
  }

  std::string gguf_bytes(const char* file) const {
    return read_file(repos_.path() / GGUF_REPO / file).value_or("");
  }
  fs::path gguf_repo_dir() const {
    // This is the cache folder that prepare_env sets up, under the data folder instead of a temp
    // cache.
    return data_.data_dir() / "models" / "hub" / "models--test-org--gguf";
  }

  // Records what a download reports.
  struct Progress {
    // The mutex guards both vectors, because the callbacks may run on a download or polling thread
    // while the test thread reads.
    std::mutex mutex;
    std::vector<std::string> statuses;
    std::vector<double> fractions;
    StatusFn status() {
      return [this](const std::string& s) {
        const std::lock_guard lock(mutex);
        statuses.push_back(s);
      };
    }
    FractionFn fraction() {
      return [this](double x) {
        const std::lock_guard lock(mutex);
        fractions.push_back(x);
      };
    }
  };

  // The download cache lives in the data folder, as prepare_env() points it.
  ScopedEnv no_cache_env_{"HF_HUB_CACHE", std::nullopt};
  ScopedEnv repo_env_{"LIRRA_GGUF_REPO", GGUF_REPO};
  ScopedEnv file_env_{"LIRRA_GGUF_FILE", HIGH};
  ScopedEnv path_env_{"LIRRA_GGUF_PATH", std::nullopt};
  ScopedEnv model_env_{"LIRRA_VOXCPM_MODEL", REPO};
  ScopedEnv whisper_repo_env_{"LIRRA_WHISPER_REPO", "test-org/whisper"};
  ScopedEnv whisper_file_env_{"LIRRA_WHISPER_FILE", std::nullopt};
};

TEST_F(ModelsHubTest, PrepareEnvFillsOnlyWhatIsUnset) {
  // The preset timeout stays "7" in both checks, because only unset variables are filled in.
  const ScopedEnv preset("HF_HUB_DOWNLOAD_TIMEOUT", "7");
  {
    const ScopedEnv home("HF_HOME", std::nullopt);
    const ScopedEnv xet("HF_HUB_DISABLE_XET", std::nullopt);
    models::set_hub_client_defaults();  // the client switches alone, no folders
    EXPECT_FALSE(env_get("HF_HOME").has_value());
    EXPECT_EQ(env_get("HF_HUB_DISABLE_XET").value_or(""), "1");
    EXPECT_EQ(env_get("HF_HUB_DOWNLOAD_TIMEOUT").value_or(""), "7");
  }
  // prepare_env creates the models folder and points HF_HOME and HF_HUB_CACHE at it, besides the
  // client switches.
  models::prepare_env();
  const fs::path models_dir = data_.data_dir() / "models";
  EXPECT_TRUE(fs::is_directory(models_dir));
  EXPECT_EQ(env_get("HF_HOME").value_or(""), models_dir.string());
  EXPECT_EQ(env_get("HF_HUB_CACHE").value_or(""), (models_dir / "hub").string());
  EXPECT_EQ(env_get("HF_HUB_DISABLE_XET").value_or(""), "1");
  EXPECT_EQ(env_get("HF_HUB_DISABLE_SYMLINKS_WARNING").value_or(""), "1");
  EXPECT_EQ(env_get("HF_HUB_DISABLE_PROGRESS_BARS").value_or(""), "1");
  EXPECT_EQ(env_get("HF_HUB_DOWNLOAD_TIMEOUT").value_or(""), "7");
}

TEST_F(ModelsHubTest, GgufPathOverrideSkipsTheHub) {
  const TempDir dir;
  const fs::path local = dir.path() / "my-own-audiovae-q8.gguf";
  write_file_atomic(local, "GGUF");
  {
    // A path override that names a missing file is ignored, so the fingerprint falls back to
    // LIRRA_GGUF_FILE.
    const ScopedEnv missing("LIRRA_GGUF_PATH", (dir.path() / "nope.gguf").string());
    EXPECT_EQ(models::gguf_fingerprint_name(), HIGH);
  }
  const ScopedEnv path("LIRRA_GGUF_PATH", local.string());
  Progress progress;
  // An existing override file is returned as it is, with one "ready" status and one fraction of
  // 1.0, and no hub request is made.
  EXPECT_EQ(models::download_gguf(progress.status(), progress.fraction()), local);
  EXPECT_EQ(progress.statuses, std::vector<std::string>{"GGUF model ready."});
  EXPECT_EQ(progress.fractions, std::vector<double>{1.0});
  EXPECT_EQ(models::gguf_fingerprint_name(), "my-own-audiovae-q8.gguf");
  // The tag is taken from the override's file name: "my-own-audiovae-q8.gguf" gives "audiovae-q8".
  EXPECT_EQ(models::audiovae_tag(), "audiovae-q8");
  EXPECT_EQ(hub_.counts().total, 0);
}

// A development build ships model files beside the program; a repository chosen in the
// environment wins over them.
TEST_F(ModelsHubTest, AChosenRepositoryWinsOverTheShippedFile) {
  const char* file = "lirra-models-test-shipped.gguf";
  add_file(GGUF_REPO, file, model_bytes(1024, 6));
  // The shipped copy is looked for in base_dir()/models, outside any temp folder, so FileRemover
  // deletes it when the test ends.
  const fs::path shipped = base_dir() / "models" / file;
  fs::create_directories(shipped.parent_path());
  write_file_atomic(shipped, "GGUF shipped");
  const FileRemover remove_shipped(shipped);
  const ScopedEnv chosen_file("LIRRA_GGUF_FILE", file);
  {
    // With no repository chosen, the shipped file is used and the hub is not needed.
    const ScopedEnv no_repo("LIRRA_GGUF_REPO", std::nullopt);
    EXPECT_EQ(models::shipped_gguf(), shipped);
    EXPECT_EQ(models::download_gguf(nullptr, nullptr), shipped);
  }
  // Once the fixture's LIRRA_GGUF_REPO applies again, shipped_gguf gives nothing and the file
  // comes from the repository.
  EXPECT_EQ(models::shipped_gguf(), std::nullopt);
  const auto path = models::download_gguf(nullptr, nullptr);
  EXPECT_NE(path, shipped);
  EXPECT_EQ(read_file(path).value_or(""), model_bytes(1024, 6));
}

TEST_F(ModelsHubTest, DownloadsGgufWithProgressCountingEveryBlob) {
  // The High tier is already there; while Light arrives the poller counts both, capped below 1.
  EXPECT_EQ(read_file(models::download_gguf(nullptr, nullptr)).value_or(""), gguf_bytes(HIGH));
  const ScopedEnv light("LIRRA_GGUF_FILE", LIGHT);
  // 40 KiB every 150 ms stretches LIGHT's 400 KiB over about 1.5 s, so the poller reports several
  // fractions.
  hub_.set_throttle(40 * 1024, std::chrono::milliseconds(150));
  Progress progress;
  const auto path = models::download_gguf(progress.status(), progress.fraction());
  EXPECT_EQ(read_file(path).value_or(""), gguf_bytes(LIGHT));

  ASSERT_GE(progress.statuses.size(), 3u);
  // 400 KiB rounds to "0.0 GB" in the first status.
  EXPECT_EQ(progress.statuses.front(),
            std::string("Downloading GGUF model (0.0 GB) - ") + LIGHT + "...");
  EXPECT_EQ(progress.statuses.back(), "GGUF model ready.");
  EXPECT_TRUE(progress.statuses[1].starts_with("Downloading GGUF - ")) << progress.statuses[1];
  EXPECT_TRUE(progress.statuses[1].ends_with("% (0.0 GB / 0.0 GB)")) << progress.statuses[1];
  ASSERT_GE(progress.fractions.size(), 2u);
  EXPECT_EQ(progress.fractions.back(), 1.0);
  // Worked example for the lower bound: HIGH's 200 KiB already in blobs, counted against LIGHT's
  // 400 KiB, gives 0.5 before LIGHT's first byte. 0.999 is the cap until the final 1.0.
  for (size_t i = 0; i + 1 < progress.fractions.size(); ++i) {
    EXPECT_GE(progress.fractions[i], 0.5) << "the High file's bytes count too";
    EXPECT_LE(progress.fractions[i], 0.999);
  }
}

TEST_F(ModelsHubTest, CachedGgufLoadsWithoutTheHub) {
  const auto first = models::download_gguf(nullptr, nullptr);
  hub_.stop();
  Progress progress;
  // A cached file is returned without the hub, with one "ready" status and a fraction of 1.0.
  EXPECT_EQ(models::download_gguf(progress.status(), progress.fraction()), first);
  EXPECT_EQ(progress.statuses.back(), "GGUF model ready.");
  EXPECT_EQ(progress.fractions, std::vector<double>{1.0});
}

TEST_F(ModelsHubTest, UnreachableHubRaisesAndTheBarStaysIndeterminate) {
  hub_.stop();
  Progress progress;
  try {
    models::download_gguf(progress.status(), progress.fraction());
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("Could not reach the model hub"), std::string::npos)
        << e.what();
  }
  // Only the first status is sent, and it has no size because the size comes from the hub. No
  // fraction is sent, so the bar stays indeterminate.
  EXPECT_EQ(progress.statuses,
            std::vector<std::string>{std::string("Downloading GGUF model - ") + HIGH + "..."});
  EXPECT_TRUE(progress.fractions.empty());
}

TEST_F(ModelsHubTest, StaleLocksAndPartialFilesAreCleared) {
  // prepare_env runs first so that the cache, and the folders built below, are under the data
  // folder.
  models::prepare_env();
  const fs::path blobs = gguf_repo_dir() / "blobs";
  const fs::path locks = data_.data_dir() / "models" / "hub" / ".locks" / "models--test-org--gguf";
  fs::create_directories(blobs);
  fs::create_directories(locks);
  const std::string sha = HubServer::sha256_of(gguf_bytes(HIGH));
  write_file_atomic(blobs / (sha + ".incomplete"), "half of it");
  write_file_atomic(blobs / "keep-me", "finished blob");
  write_file_atomic(locks / (sha + ".lock"), "");
  write_file_atomic(locks / "notes.txt", "");

  // Removes a partial file whose lock is free, but keeps finished blobs, lock files and unrelated
  // files.
  models::clear_stale_state(GGUF_REPO);
  EXPECT_FALSE(fs::exists(blobs / (sha + ".incomplete")));
  EXPECT_TRUE(fs::exists(locks / (sha + ".lock"))) << "a lock file may be held: it stays";
  EXPECT_TRUE(fs::exists(blobs / "keep-me"));
  EXPECT_TRUE(fs::exists(locks / "notes.txt"));
  models::clear_stale_state("test-org/never-downloaded");  // missing folders are fine

  // A leftover partial file does not stop a later download from producing the right bytes.
  write_file_atomic(blobs / (sha + ".incomplete"), "half of it");
  EXPECT_EQ(read_file(models::download_gguf(nullptr, nullptr)).value_or(""), gguf_bytes(HIGH));
}

// Holds the lock on `path` until destroyed: in a thread of this process through FileLock, or in a
// child process with a plain flock, as a second copy of the program would.
class LockHolder {
 public:
  LockHolder(const fs::path& path, bool other_process) {
    // In-process locks go through hub::FileLock; the child uses a plain flock on the same file, as
    // another process would.
    if (other_process) {
      hold_in_child(path);
    } else {
      thread_ = std::thread([this, path] {
        const hub::FileLock lock(path);
        taken_.set();
        // The thread keeps the lock until the destructor sets release_, or for at most one minute.
        release_.wait_for(std::chrono::minutes(1));
      });
      // The constructor returns only once the lock is held, so clear_stale_state runs against a
      // lock that is already taken; the wait is bounded at one minute.
      EXPECT_TRUE(taken_.wait_for(std::chrono::minutes(1)));
    }
  }
  ~LockHolder() {
    // Setting release_ comes before the join, because the thread only returns after release_ is
    // set.
    release_.set();
    if (thread_.joinable()) thread_.join();
    if (child_ > 0) {
      ::close(release_fd_);  // the child sees end-of-file and exits
      ::waitpid(child_, nullptr, 0);
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  void hold_in_child(const fs::path& path) {
    // taken carries the child's one-byte report after flock, and release is kept open by the
    // parent until it wants the lock released.
    int taken[2];
    int release[2];
    ASSERT_EQ(::pipe(taken), 0);
    ASSERT_EQ(::pipe(release), 0);
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {  // only async-signal-safe calls from here on
      ::close(taken[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
      // flock blocks until the exclusive lock is granted. 'n' reports a failed open or flock,
      // which the parent's ASSERT catches.
      const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      if (::write(taken[1], &ok, 1) != 1) ::_exit(1);
      char byte = 0;
      // The read returns 0 only when the parent closes the write end; then the child exits and the
      // lock goes with its file descriptor.
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(taken[1]);
    ::close(release[0]);
    // The parent keeps only the write end of release; closing it in the destructor is the child's
    // signal to exit.
    release_fd_ = release[1];
    char ok = 0;
    // Blocks until the child reports. If the child dies first, the read returns 0 and the ASSERT
    // fails.
    ASSERT_EQ(::read(taken[0], &ok, 1), 1);
    ::close(taken[0]);
    ASSERT_EQ(ok, 'y');
  }

  EventFlag taken_;
  EventFlag release_;
  std::thread thread_;
  // A value of -1 means no child was forked, so the destructor only waits on a positive pid.
  pid_t child_ = -1;
  int release_fd_ = -1;
};

TEST_F(ModelsHubTest, PartialFileOfADownloadUnderWayIsLeftAlone) {
  models::prepare_env();
  const fs::path blobs = gguf_repo_dir() / "blobs";
  const fs::path locks = data_.data_dir() / "models" / "hub" / ".locks" / "models--test-org--gguf";
  fs::create_directories(blobs);
  const std::string sha = HubServer::sha256_of(gguf_bytes(HIGH));
  const fs::path partial = blobs / (sha + ".incomplete");
  const fs::path lock_file = locks / (sha + ".lock");
  // The same check runs with the lock held by another thread and by another process, since the two
  // hold it differently.
  for (const bool other_process : {false, true}) {
    SCOPED_TRACE(other_process ? "held by another process" : "held by another thread");
    write_file_atomic(partial, "half of it");
    {
      // While the lock is held, the partial file belongs to a live download and must be kept.
      const LockHolder holder(lock_file, other_process);
      models::clear_stale_state(GGUF_REPO);
      EXPECT_EQ(read_file(partial).value_or(""), "half of it");
      EXPECT_TRUE(fs::exists(lock_file));
    }
    // Once the holder is gone the partial file is stale.
    models::clear_stale_state(GGUF_REPO);
    EXPECT_FALSE(fs::exists(partial));
    // The lock file itself is never removed, whether or not it is held.
    EXPECT_TRUE(fs::exists(lock_file));
  }
}

TEST_F(ModelsHubTest, SnapshotDownloadRetriesWithBackOff) {
  std::vector<long long> pauses;
  hub_.set_fault(Fault::ServerError);
  try {
    models::download_repo(REPO, nullptr, nullptr,
                          [&](std::chrono::milliseconds p) { pauses.push_back(p.count()); });
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("HTTP 500"), std::string::npos) << e.what();
  }
  // One pause before each retry, in milliseconds, following retry_delay: 2, 4, 8, then the capped
  // 15 s. After the last retry the HTTP 500 error is passed on.
  EXPECT_EQ(pauses, (std::vector<long long>{2000, 4000, 8000, 15000}));

  // A hub that recovers after the first failure.
  pauses.clear();
  Progress progress;
  models::download_repo(REPO, progress.status(), progress.fraction(),
                        [&](std::chrono::milliseconds p) {
                          pauses.push_back(p.count());
                          // Clearing the fault inside the first pause makes the second attempt
                          // succeed.
                          hub_.set_fault(Fault::None);
                        });
  EXPECT_EQ(pauses, std::vector<long long>{2000});
  EXPECT_EQ(progress.statuses.back(), "Voice model ready.");
  EXPECT_EQ(progress.fractions.back(), 1.0);

  // Complete now: the next call needs no hub at all.
  hub_.stop();
  Progress again;
  models::download_repo(REPO, again.status(), again.fraction(),
                        [](std::chrono::milliseconds) { FAIL() << "no retry expected"; });
  EXPECT_EQ(again.statuses, std::vector<std::string>{"Voice model ready."});
  EXPECT_EQ(again.fractions, std::vector<double>{1.0});
}

TEST_F(ModelsHubTest, SnapshotDownloadReportsItsSize) {
  Progress progress;
  // A null fraction callback is allowed; only the statuses are checked.
  models::download_repo(REPO, progress.status(), nullptr, [](std::chrono::milliseconds) {});
  ASSERT_FALSE(progress.statuses.empty());
  // The size comes from listing the repository, and its roughly 305 KiB rounds to "0.0 GB".
  EXPECT_EQ(progress.statuses.front(), "Downloading voice model (0.0 GB) - one-time setup...");
  EXPECT_EQ(progress.statuses.back(), "Voice model ready.");
  const fs::path snapshot = data_.data_dir() / "models" / "hub" / "models--test-org--models" /
                            "snapshots" / hub_.commit();
  EXPECT_EQ(read_file(snapshot / "sub/dir/weights.bin").value_or(""),
            bytes_of("sub/dir/weights.bin"));
}

TEST_F(ModelsHubTest, WhisperModelIsFetchedOnceOrAbsent) {
  // The model is downloaded into the data folder's cache, and its path is returned.
  const auto path = models::ensure_whisper_model();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->string().starts_with((data_.data_dir() / "models" / "hub").string()));
  EXPECT_EQ(read_file(*path).value_or(""),
            read_file(repos_.path() / "test-org/whisper/ggml-small.bin").value_or("x"));
  hub_.stop();
  // With the hub stopped, the cached copy is still found.
  EXPECT_EQ(models::ensure_whisper_model(), path);
  const ScopedEnv other("LIRRA_WHISPER_FILE", "ggml-large.bin");
  // A file that is neither cached nor reachable gives an empty optional, with no exception.
  EXPECT_FALSE(models::ensure_whisper_model());
}

}  // namespace
}  // namespace lirra::testing
