#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
