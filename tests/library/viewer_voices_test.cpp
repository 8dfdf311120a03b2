// The viewer-voices store: the layout it writes, lenient reads of hand-edited files, concurrent
// writers in threads and processes, a torn file, and the stable automatic pick.

#include "library/viewer_voices.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "library/manifest.h"
#include "test_env.h"

namespace lirra::viewer_voices {
namespace {

using testing::ScopedDataHome;
using Entries = std::vector<ViewerEntry>;

TEST(ViewerVoices, ChangesAndTheStoredLayout) {
  const ScopedDataHome home;
  EXPECT_TRUE(list_entries().empty());
  EXPECT_EQ(set_voice("  @Ann_22 ", "Male 1"), (ViewerEntry{"ann_22", "Male 1", ""}));
  EXPECT_EQ(set_nick("ANN_22", "  Annie \n B "), (ViewerEntry{"ann_22", "Male 1", "Annie B"}));
  EXPECT_EQ(set_nick("xx_gh0st_xx", "Gh\xc3\xb6st"),
            (ViewerEntry{"xx_gh0st_xx", "", "Gh\xc3\xb6st"}));
  EXPECT_EQ(read_file(file_path()).value(),
            "[\n  {\n    \"login\": \"ann_22\",\n    \"voice\": \"Male 1\",\n    \"nick\": \"Annie "
            "B\"\n  },\n  {\n    \"login\": \"xx_gh0st_xx\",\n    \"voice\": \"\",\n    "
            "\"nick\": \"Gh\\u00f6st\"\n  }\n]");
  EXPECT_EQ(find("Ann_22")->nick, "Annie B");
  EXPECT_FALSE(find("nobody"));
  EXPECT_FALSE(find(""));

  // An entry left with neither a voice nor a name goes.
  set_voice("ann_22", "");
  EXPECT_EQ(find("ann_22"), (ViewerEntry{"ann_22", "", "Annie B"}));
  set_nick("ann_22", " ");
  EXPECT_FALSE(find("ann_22"));
  EXPECT_TRUE(clear("XX_Gh0st_XX"));
  EXPECT_FALSE(clear("xx_gh0st_xx"));
  EXPECT_TRUE(list_entries().empty());

  EXPECT_THROW(set_voice("  @ ", "Male 1"), Error);
  // Cut to their limits, never refused.
  const std::string huge(5000, 'n');
  EXPECT_EQ(set_nick(huge, huge).nick.size(), MAX_NICK_CHARS);
  EXPECT_EQ(find(huge)->login.size(), MAX_KEY_CHARS);
}

TEST(ViewerVoices, HandEditedFilesReadLeniently) {
  const ScopedDataHome home;
  fs::create_directories(home.data_dir());
  const struct {
    const char* name;
    const char* text;
    Entries entries;
  } cases[] = {
      {"missing", nullptr, {}},
      {"torn", R"([{"login": "ann", "voice": "Male 1"}, {"login": "b)", {}},
      {"not an array", R"({"login": "ann"})", {}},
      {"odd rows",
       R"([5, null, {"voice": "Male 1"}, {"login": 7}, {"login": "  "},
           {"login": " Ann ", "voice": 3, "nick": " A "}, {"login": "ann", "voice": "Male 2"},
           {"login": "@Bob", "voice": "Random", "extra": true}])",
       {{"ann", "", "A"}, {"bob", "Random", ""}}},
  };
  for (const auto& c : cases) {
    if (c.text) {
      write_file_atomic(file_path(), c.text);
    } else {
      fs::remove(file_path());
    }
    EXPECT_EQ(list_entries(), c.entries) << c.name;
  }
}

// A torn file (a hand edit cut short) is kept as .bad by the next change, which starts afresh.
TEST(ViewerVoices, ATornFileIsKeptAsideByTheNextChange) {
  const ScopedDataHome home;
  fs::create_directories(home.data_dir());
  const std::string torn = R"([{"login": "ann", "voice": "Male 1"}, {"logi)";
  write_file_atomic(file_path(), torn);
  set_voice("bob", "Female 1");
  EXPECT_EQ(list_entries(), (Entries{{"bob", "Female 1", ""}}));
  EXPECT_EQ(read_file(file_path().string() + ".bad"), torn);

  // Rows the store cannot read are left as they are.
  write_file_atomic(file_path(), R"([{"voice": "kept"}, {"login": "bob", "voice": "Male 2"}])");
  set_nick("bob", "Bobby");
  const Json stored = library::read_array(file_path());
  EXPECT_EQ(stored[0], Json::parse(R"({"voice": "kept"})"));
  EXPECT_EQ(list_entries(), (Entries{{"bob", "Male 2", "Bobby"}}));
}

// The window, the routing (!voice) and lirra-cli change the file at once: every change stays.
TEST(ViewerVoices, ConcurrentWritersLoseNothing) {
  const ScopedDataHome home;
  constexpr int PER_WRITER = 25;
  const auto writer = [](const std::string& prefix) {
    for (int i = 0; i < PER_WRITER; ++i) {
      const std::string login = prefix + std::to_string(i);
      set_voice(login, "Male 1");
      set_nick(login, "N" + login);
    }
  };
  // Two threads here and two other processes.
  std::vector<pid_t> children;
  for (const char* prefix : {"p", "q"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        writer(prefix);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  std::thread a(writer, "a");
  std::thread b(writer, "b");
  a.join();
  b.join();
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Entries entries = list_entries();
  EXPECT_EQ(entries.size(), 4u * PER_WRITER);
  std::set<std::string> logins;
  for (const ViewerEntry& entry : entries) {
    EXPECT_EQ(entry.voice, "Male 1") << entry.login;
    EXPECT_EQ(entry.nick, "N" + entry.login);
    logins.insert(entry.login);
  }
  EXPECT_EQ(logins.size(), entries.size());
}

TEST(ViewerVoices, TheAutomaticPickIsStableAndSpreads) {
  const std::vector<std::string> names{"Male 1", "Male 2", "Female 1", "Female 2", "Clone"};
  EXPECT_FALSE(pick_voice("ann", {}));
  EXPECT_EQ(pick_voice("ann", {"Only"}), "Only");
  // Fixed values: the same viewer keeps their voice across runs and builds.
  EXPECT_EQ(pick_voice("ann", names), pick_voice("ann", names));
  EXPECT_EQ(pick_voice("", names), names[0xcbf29ce484222325ULL % names.size()]);
  std::set<std::string> used;
  for (int i = 0; i < 200; ++i) used.insert(*pick_voice("viewer" + std::to_string(i), names));
  EXPECT_EQ(used.size(), names.size());
}

}  // namespace
}  // namespace lirra::viewer_voices
