// Replacing a stored item with a file that cannot be used keeps the old item and its files.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <set>

#include "audio_fixtures.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/voices.h"
#include "test_env.h"

namespace lirra::library {
namespace {

using namespace lirra::testing;

// Every file write past `bytes` fails (EFBIG) while this lives, for root as well: the way to
// make a plain copy fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*handler_)(int) = SIG_DFL;
};

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.insert(item.path().filename());
  return names;
}

struct Store {
  const char* name;
  std::function<fs::path()> dir;
  std::function<fs::path()> manifest;
  std::function<void(const fs::path& src)> add_good;  // adds "X"
  std::function<void(const fs::path& src)> add_bad;   // adds "X" again; must throw
  std::function<std::optional<fs::path>()> file_of_x;
};

TEST(FailedReplace, KeepsTheOldEntryAndItsFiles) {
  const Store stores[] = {
      {"voices", voices::voices_dir, voices::manifest_path,
       [](const fs::path& src) { voices::add_voice("X", write_tone(src / "good.wav", 1.0)); },
       [](const fs::path& src) {
         write_file_atomic(src / "notes.wav", "these are my notes\n");
         voices::add_voice("X", src / "notes.wav");
       },
       [] { return voices::ref_for("X"); }},
      {"sounds", sounds::sounds_dir, sounds::manifest_path,
       [](const fs::path& src) { sounds::add_sound("X", write_tone(src / "good.wav", 0.5)); },
       [](const fs::path& src) {
         write_file_atomic(src / "notes.wav", "these are my notes\n");
         sounds::add_sound("X", src / "notes.wav");
       },
       [] { return sounds::path_for("X"); }},
      {"media", media::media_dir, media::manifest_path,
       [](const fs::path& src) {
         write_file_atomic(src / "good.gif", "GIF89a....");
         media::add_media("X", src / "good.gif");
       },
       [](const fs::path& src) {
         write_file_atomic(src / "big.gif", "GIF89a" + std::string(65536, 'x'));
         const FileSizeLimit limit(4096);
         media::add_media("X", src / "big.gif");
       },
       [] { return media::path_for("X"); }},
  };
  for (const Store& store : stores) {
    SCOPED_TRACE(store.name);
    const ScopedDataHome home;
    const TempDir src;
    store.add_good(src.path());
    const auto file = store.file_of_x();
    ASSERT_TRUE(file);
    const std::string bytes = read_file(*file).value();
    const std::string manifest = read_file(store.manifest()).value();
    const auto files = files_in(store.dir());

    EXPECT_THROW(store.add_bad(src.path()), std::exception);
    EXPECT_EQ(store.file_of_x(), file);
    EXPECT_EQ(read_file(*file), bytes);
    EXPECT_EQ(read_file(store.manifest()), manifest);
    EXPECT_EQ(files_in(store.dir()), files);  // nothing half-made left behind
  }
}

// The manifest write itself fails (a full disk) after the new files are in place: an error, and
// the entry still names a file that is there (a re-add replaces its own file in one rename).
TEST(FailedReplace, AFailedManifestWriteKeepsTheOldEntry) {
  const Store stores[] = {
      {"voices", voices::voices_dir, voices::manifest_path,
       [](const fs::path& src) { voices::add_voice("X", write_tone(src / "a.wav", 0.1, 22050)); },
       [](const fs::path& src) { voices::add_voice("X", write_tone(src / "b.wav", 0.1, 16000)); },
       [] { return voices::ref_for("X"); }},
      {"sounds", sounds::sounds_dir, sounds::manifest_path,
       [](const fs::path& src) { sounds::add_sound("X", write_tone(src / "a.wav", 0.1, 22050)); },
       [](const fs::path& src) { sounds::add_sound("X", write_tone(src / "b.wav", 0.1, 16000)); },
       [] { return sounds::path_for("X"); }},
      {"media", media::media_dir, media::manifest_path,
       [](const fs::path& src) {
         write_file_atomic(src / "a.gif", "GIF89a old");
         media::add_media("X", src / "a.gif");
       },
       [](const fs::path& src) {
         write_file_atomic(src / "b.gif", "GIF89a new");
         media::add_media("X", src / "b.gif");
       },
       [] { return media::path_for("X"); }},
  };
  for (const Store& store : stores) {
    SCOPED_TRACE(store.name);
    const ScopedDataHome home;
    const TempDir src;
    // A manifest bigger than the limit below, so that its write fails while the clips fit.
    write_file_atomic(
        store.manifest(),
        dump_json(Json::array({{{"name", "pad"}, {"note", std::string(40000, 'x')}}})));
    store.add_good(src.path());
    const auto file = store.file_of_x();
    ASSERT_TRUE(file);
    const std::string manifest = read_file(store.manifest()).value();
    const auto files = files_in(store.dir());

    {
      const FileSizeLimit limit(32768);
      EXPECT_THROW(store.add_bad(src.path()), Error);
    }
    EXPECT_EQ(store.file_of_x(), file);
    EXPECT_GT(file_size_or_zero(*file), 0u);
    EXPECT_EQ(read_file(store.manifest()), manifest);
    EXPECT_EQ(files_in(store.dir()), files);
  }
}

}  // namespace
}  // namespace lirra::library
