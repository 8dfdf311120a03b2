// A change to a store starts from what the store holds: a file that is not JSON is kept as
// "<name>.bad" before the change replaces it, and a file that is there but cannot be read is
// left alone, with an error, instead of being replaced by a store that holds one entry.

#include <gtest/gtest.h>

#include <functional>

#include "audio_fixtures.h"
#include "base/error.h"
#include "base/files.h"
#include "library/bits.h"
#include "library/blocklist.h"
#include "library/media.h"
#include "library/sounds.h"
#include "library/viewer_voices.h"
#include "library/voices.h"
#include "test_env.h"

namespace lirra::library {
namespace {

using namespace lirra::testing;

struct StoreFile {
  const char* name;
  std::function<fs::path()> file;
  std::function<void(const fs::path& src)> change;
  std::function<bool()> changed;  // the change's entry is listed
};

std::vector<StoreFile> stores() {
  return {
      {"sounds", sounds::manifest_path,
       [](const fs::path& src) { sounds::add_sound("Ding", write_tone(src / "d.wav", 0.2)); },
       [] { return sounds::path_for("Ding").has_value(); }},
      {"voices", voices::manifest_path,
       [](const fs::path& src) { voices::add_voice("Anna", write_tone(src / "a.wav", 0.2)); },
       [] { return voices::ref_for("Anna").has_value(); }},
      {"media", media::manifest_path,
       [](const fs::path& src) {
         write_file_atomic(src / "p.gif", "GIF89a");
         media::add_media("Party", src / "p.gif");
       },
       [] { return media::path_for("Party").has_value(); }},
      {"bits", bits::store_path, [](const fs::path&) { bits::add_alert("Cheer", "voice:", 100); },
       [] { return bits::list_alerts().size() == 1; }},
      {"blocklist", blocklist::file_path, [](const fs::path&) { blocklist::add_word("spam"); },
       [] { return blocklist::list_words() == std::vector<std::string>{"spam"}; }},
      {"viewer voices", viewer_voices::file_path,
       [](const fs::path&) { viewer_voices::set_nick("ann", "Annie"); },
       [] { return viewer_voices::list_entries().size() == 1; }},
  };
}

TEST(StoreReads, AFileThatIsNotJsonIsKeptBesideTheNewOne) {
  for (const StoreFile& store : stores()) {
    SCOPED_TRACE(store.name);
    const ScopedDataHome home;
    const TempDir src;
    write_file_atomic(store.file(), "[{\"name\": \"hand edit gone wrong\",");
    store.change(src.path());
    EXPECT_TRUE(store.changed());
    EXPECT_EQ(read_file(store.file().string() + ".bad"), "[{\"name\": \"hand edit gone wrong\",");
  }
}

TEST(StoreReads, AFileThatCannotBeReadIsLeftAlone) {
  for (const StoreFile& store : stores()) {
    SCOPED_TRACE(store.name);
    const ScopedDataHome home;
    const TempDir src;
    const UnreadableFile unreadable(store.file());
    ASSERT_TRUE(unreadable.ok());
    EXPECT_THROW(store.change(src.path()), Error);
    EXPECT_TRUE(fs::is_socket(store.file()));
    EXPECT_FALSE(fs::exists(store.file().string() + ".bad"));
  }
}

}  // namespace
}  // namespace lirra::library
