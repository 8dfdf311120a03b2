#include "store/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "base/files.h"
#include "store/config.h"
#include "store/paths.h"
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

TEST(Settings, SettingTheStoredValueAgainWritesNothing) {
  ScopedDataHome home;
  const auto inode = [] {
    struct stat st {};
    ::stat(settings::file_path().c_str(), &st);
    return st.st_ino;
  };
  settings::set("voice", "Anna");
  const auto first = inode();
  settings::set("voice", "Anna");
  EXPECT_EQ(inode(), first);
  settings::set("voice", "Ben");
  EXPECT_NE(inode(), first);
  EXPECT_EQ(settings::get("voice"), "Ben");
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

TEST(Settings, ProcessesSettingAtOnceLoseNothing) {
  ScopedDataHome home;
  std::vector<pid_t> children;
  for (int p = 0; p < 8; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool stored = true;
      for (int i = 0; i < 10; ++i) {
        stored = settings::set("p" + std::to_string(p) + "_" + std::to_string(i), i) && stored;
      }
      ::_exit(stored ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(settings::load().size(), 80u);
}

TEST(Settings, AFileThatCannotBeReadIsNeverReplaced) {
  ScopedDataHome home;
  const testing::UnreadableFile unreadable(settings::file_path());
  ASSERT_TRUE(unreadable.ok());
  EXPECT_FALSE(settings::set("voice", "Anna"));
  EXPECT_FALSE(settings::set("device", "cpu"));
  EXPECT_FALSE(settings::save(Json{{"voice", "Anna"}}));
  EXPECT_TRUE(fs::is_socket(settings::file_path()));
  EXPECT_FALSE(fs::exists(home.data_dir() / "settings.json.bad"));
  // Logged once, not on every attempt.
  const std::string log = read_file(log_file()).value_or("");
  const auto first = log.find("settings.json");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("settings.json", first + 1), std::string::npos) << log;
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

// A pairing code belongs to the host it was entered for. The single code of older settings
// stays with the host it was stored beside, and moves into the per-host table at the next change.
TEST(Settings, PairingCodesAreKeptPerHost) {
  ScopedDataHome home;
  settings::set("remote_host", "192.168.1.20");
  settings::set("remote_port", 8765);
  settings::set("remote_key", "old-code");
  EXPECT_EQ(config::remote_code_for("192.168.1.20", 8765), "old-code");
  EXPECT_EQ(config::remote_code_for("192.168.1.20", 8766), "");
  EXPECT_EQ(config::remote_code_for("192.168.1.66", 8765), "");

  config::set_remote_code("192.168.1.30", 8765, "studio-code");
  EXPECT_EQ(config::remote_code_for("192.168.1.30", 8765), "studio-code");
  EXPECT_EQ(config::remote_code_for("192.168.1.20", 8765), "old-code");
  EXPECT_EQ(settings::get("remote_keys"),
            Json({{"192.168.1.20:8765", "old-code"}, {"192.168.1.30:8765", "studio-code"}}));
  EXPECT_EQ(config::remote_key(), "") << "the old single code now lives in the table";
  // Another host stored as the current one later does not inherit anybody's code.
  settings::set("remote_host", "192.168.1.66");
  EXPECT_EQ(config::remote_code_for("192.168.1.66", 8765), "");
  config::set_remote_code("192.168.1.30", 8765, "");
  EXPECT_EQ(config::remote_code_for("192.168.1.30", 8765), "");
  // A hand-edited table of the wrong shape reads as no codes.
  settings::set("remote_keys", Json::array({"x"}));
  EXPECT_EQ(config::remote_code_for("192.168.1.20", 8765), "");
}

// Values a hand edit can leave behind: only numbers that fit come out.
TEST(Settings, ConversionsRejectWhatDoesNotFit) {
  struct Case {
    Json stored;
    std::optional<long long> as_int;
    std::optional<double> as_number;
  };
  const Case cases[] = {
      {3.9, 3, 3.9},
      {-3.9, -3, -3.9},
      {true, 1, 1.0},
      {"12", 12, 12.0},
      {"2.5", std::nullopt, 2.5},
      {"nan", std::nullopt, std::nullopt},
      {"-inf", std::nullopt, std::nullopt},
      {1e19, std::nullopt, 1e19},
      {-1e19, std::nullopt, -1e19},
      {9223372036854775808.0, std::nullopt, 9223372036854775808.0},
      {-9223372036854775808.0, std::numeric_limits<long long>::min(), -9223372036854775808.0},
      {18446744073709551615ull, std::nullopt, 18446744073709551615.0},
      {9223372036854775807ll, 9223372036854775807ll, 9223372036854775807.0},
      {"x", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings::json_to_int(c.stored), c.as_int) << c.stored.dump();
    EXPECT_EQ(settings::json_to_number(c.stored), c.as_number) << c.stored.dump();
  }

  ScopedDataHome home;
  for (const char* stored : {"nan", "-inf", "-infinity"}) {
    settings::set("tts_volume", stored);
    EXPECT_EQ(config::tts_volume(), 1.0) << stored;  // the default, not a NaN or a clamped 0
  }
  settings::set("remote_port", 1e300);
  EXPECT_EQ(config::remote_port(), 8765);
}

}  // namespace
}  // namespace lirra
