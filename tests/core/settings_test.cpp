#include "core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "base/files.h"
#include "core/config.h"
#include "core/paths.h"
#include "test_env.h"

namespace lirra {
namespace {

using testing::ScopedDataHome;

TEST(Paths, DataFolderIsCreatedUnderXdgRoot) {
  ScopedDataHome home;
  const auto dir = user_data_dir();
  EXPECT_EQ(dir, home.data_dir());
  EXPECT_TRUE(fs::is_directory(dir));
}

TEST(Paths, LegacyMoveOnlyWhenNewFolderIsMissing) {
  ScopedDataHome home;
  fs::create_directories(home.root() / "LirraDesktop" / "models");
  move_legacy_data_folder(home.root());
  EXPECT_TRUE(fs::is_directory(home.data_dir() / "models"));
  EXPECT_FALSE(fs::exists(home.root() / "LirraDesktop"));

  fs::create_directories(home.root() / "LirraDesktop");
  move_legacy_data_folder(home.root());
  EXPECT_TRUE(fs::exists(home.root() / "LirraDesktop"));  // left untouched
}

TEST(Settings, BadFilesReadAsEmptyObject) {
  ScopedDataHome home;
  for (const char* content : {"", "[1,2]", "{not json", "\"text\"", "\xff\xfe"}) {
    write_file_atomic(settings::file_path(), content);
    EXPECT_EQ(settings::load(), Json::object()) << content;
  }
  write_file_atomic(settings::file_path(), "[1,2]");
  settings::set("voice", "Anna");
  EXPECT_EQ(read_file(settings::file_path()).value(), "{\n  \"voice\": \"Anna\"\n}");
  // The unreadable file is kept for recovery rather than lost.
  EXPECT_EQ(read_file(home.data_dir() / "settings.json.bad").value(), "[1,2]");
}

TEST(Settings, KeepsOrderEscapesAndIsPrivate) {
  ScopedDataHome home;
  settings::set("zeta", 1);
  settings::set("alpha", "Jyväskylä");
  settings::set("zeta", 2);
  EXPECT_EQ(read_file(settings::file_path()).value(),
            "{\n  \"zeta\": 2,\n  \"alpha\": \"Jyv\\u00e4skyl\\u00e4\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(settings::file_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Settings, ConcurrentSetsLoseNothing) {
  ScopedDataHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i)
        settings::set("k" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(settings::load().size(), 100u);
}

TEST(Settings, ReadRules) {
  ScopedDataHome home;
  struct Case {
    const char* key;
    Json stored;
  };
  settings::set("remote_port", "abc");
  settings::set("gguf_quant", "q2_x");
  settings::set("audio_output", "Overlay");
  settings::set("synth_location", "REMOTE");
  EXPECT_EQ(config::remote_port(), 8765);
  EXPECT_EQ(config::gguf_quant(), "q8_0");
  EXPECT_EQ(config::audio_output(), "overlay");
  EXPECT_EQ(config::synth_location(), "remote");
  settings::set("audio_output", "speakers");
  EXPECT_EQ(config::audio_output(), "app");
  settings::set("remote_port", 9000);
  EXPECT_EQ(config::remote_port(), 9000);
  EXPECT_TRUE(config::tts_enabled());
  EXPECT_FALSE(config::device());
  EXPECT_EQ(config::tts_volume(), 1.0);
}

}  // namespace
}  // namespace lirra
