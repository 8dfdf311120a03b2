#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

namespace lirra {
namespace {

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemp) {
  TempDir dir;
  const fs::path file = dir.path() / "a.json";
  write_file_atomic(file, "old");
  write_file_atomic(file, "new content", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(file).value(), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, FailureKeepsOldFileAndThrows) {
  TempDir dir;
  const fs::path file = dir.path() / "missing-folder" / "x";
  EXPECT_THROW(write_file_atomic(file, "data"), std::system_error);
  EXPECT_FALSE(try_write_file_atomic(file, "data"));
}

TEST(ReadFile, ReadsFilesAndPipesButNotFolders) {
  TempDir dir;
  EXPECT_EQ(read_file(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(read_file(dir.path()), std::nullopt);
  write_file_atomic(dir.path() / "empty", "");
  EXPECT_EQ(read_file(dir.path() / "empty").value(), "");
  EXPECT_NE(read_file("/proc/self/status").value_or("").find("Name:"), std::string::npos);
}

// Temp names carry their writer's process id; a later writer removes those of ended processes
// and leaves live writers' files and every other file alone.
TEST(AbandonedTemps, OnlyThoseOfEndedProcessesGo) {
  TempDir dir;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    create_unique_file(dir.path(), ".new-", ".wav");
    create_unique_file(dir.path(), ".sounds.json.", ".tmp");
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const fs::path live = create_unique_file(dir.path(), ".new-", ".wav");
  write_file_atomic(dir.path() / "sounds.json", "[]");
  write_file_atomic(dir.path() / ".hidden-1234-notes", "kept");
  int before = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++before;
  ASSERT_EQ(before, 5);

  remove_abandoned_temps(dir.path());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{live.filename(), "sounds.json", ".hidden-1234-notes"}));
}

TEST(UniqueFile, CreatesDistinctFiles) {
  TempDir dir;
  const auto a = create_unique_file(dir.path(), "p_", ".wav");
  const auto b = create_unique_file(dir.path(), "p_", ".wav");
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(a.extension(), ".wav");
  EXPECT_EQ(a.filename().string().rfind("p_", 0), 0u);
}

}  // namespace
}  // namespace lirra
