/*
 * Tests the manifest helpers: name sanitising, gain clamping, unique file reservation, lenient
 * array reading and manifest writing. The write tests fork child processes, one rewriting in a
 * loop until killed with SIGKILL and one running under a file size limit, so the parent can check
 * that the file on disk is always a whole old or new list and that no temp file is left beside it.
 */
#include "library/manifest.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/files.h"
#include "test_env.h"

namespace lirra::library {
namespace {

TEST(SafeStem, Table) {
  struct Case {
    // Each run of other characters becomes one underscore, underscores at the ends are stripped,
    // '-' and '_' inside are kept, and an empty result falls back to the second argument; the
    // passwd case shows no path separator survives.
    const char* name;
    const char* stem;
  } cases[] = {
      {"My Voice!", "My_Voice"},
      {"My Voice?", "My_Voice"},
      {"!!!", "voice"},
      {"", "voice"},
      {"a--b__c", "a--b__c"},
      {"  Air   horn  ", "Air_horn"},
      {"J\xc3\xa4rvi \xc3\xa4\xc3\xa4ni", "J_rvi_ni"},  // a run of non-ASCII bytes is one "_"
      {"_x_", "x"},
      {"../../etc/passwd", "etc_passwd"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_stem(c.name, "voice"), c.stem) << c.name;
}

TEST(ClampGain, Table) {
  struct Case {
    Json stored;
    // Numbers are clamped to 0 to 2; any non-number, including true and null, reads as 1.0.
    double gain;
  } cases[] = {{Json(1.5), 1.5},    {Json(3.5), 2.0},     {Json(-1), 0.0},
               {Json("loud"), 1.0}, {Json(nullptr), 1.0}, {Json::array({1}), 1.0},
               {Json(true), 1.0},   {Json(0), 0.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(clamp_gain(c.stored), c.gain) << c.stored.dump();
}

TEST(ReserveUniqueStem, SkipsTakenNamesAndCreatesTheFile) {
  TempDir dir;
  // Each call creates the file it returns, so the next call with the same stem finds it taken and
  // counts up from _1; those names end in .wav, so .ref.wav starts fresh.
  EXPECT_EQ(reserve_unique_stem(dir.path(), "horn", ".wav"), "horn");
  EXPECT_EQ(reserve_unique_stem(dir.path(), "horn", ".wav"), "horn_1");
  EXPECT_EQ(reserve_unique_stem(dir.path(), "horn", ".wav"), "horn_2");
  EXPECT_TRUE(fs::exists(dir.path() / "horn_1.wav"));
  EXPECT_EQ(reserve_unique_stem(dir.path(), "horn", ".ref.wav"), "horn");
}

TEST(ReadArray, MalformedFilesReadAsEmpty) {
  TempDir dir;
  const fs::path file = dir.path() / "list.json";
  EXPECT_EQ(read_array(file), Json::array());  // missing
  // Empty text, an object, a truncated array, a string, invalid bytes and null all read as an
  // empty array.
  for (const char* content : {"", "{\"a\": 1}", "[1, 2", "\"text\"", "\xff\xfe[", "null"}) {
    write_file_atomic(file, content);
    EXPECT_EQ(read_array(file), Json::array()) << content;
  }
}

// Entries are named by tag and index, so lists with different tags differ in every name.
Json big_manifest(int entries, const std::string& tag) {
  Json list = Json::array();
  for (int i = 0; i < entries; ++i) {
    list.push_back({{"name", tag + std::to_string(i)}, {"file", "sound_" + std::to_string(i)}});
  }
  return list;
}

size_t files_in(const fs::path& dir) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++count;
  return count;
}

TEST(WriteManifest, WritesTwoSpaceIndentWithEscapes) {
  TempDir dir;
  const fs::path file = dir.path() / "voices.json";
  ASSERT_TRUE(write_manifest(file, Json::array({{{"name", "\xc3\x84\xc3\xa4ni"}}})));
  EXPECT_EQ(read_file(file).value(), "[\n  {\n    \"name\": \"\\u00c4\\u00e4ni\"\n  }\n]");
  EXPECT_EQ(files_in(dir.path()), 1u);  // no temp file left
}

// A writer killed at any moment leaves either the old or the new manifest, never a torn one.
TEST(WriteManifest, KilledWriterLeavesAWholeManifest) {
  TempDir dir;
  const fs::path file = dir.path() / "media.json";
  const Json old_list = big_manifest(20000, "old");
  const Json new_list = big_manifest(20000, "new");
  ASSERT_TRUE(write_manifest(file, old_list));
  // Delays run from 3 ms to 80 ms over 12 rounds so the kill lands at different points; the child
  // loops until killed.
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        write_manifest(file, new_list);
        write_manifest(file, old_list);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const Json now = read_array(file);
    EXPECT_TRUE(now == old_list || now == new_list) << "round " << round;
  }
}

// A write that fails part-way (here: the file size limit) keeps the old manifest and leaves
// no temp file behind.
TEST(WriteManifest, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const fs::path file = dir.path() / "sounds.json";
  const Json old_list = big_manifest(3, "old");
  ASSERT_TRUE(write_manifest(file, old_list));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // With SIGXFSZ ignored, writing past the 4096-byte limit fails with an error instead of killing
  // the child; the exit code is 0 only if write_manifest reported failure, and _exit skips the
  // test framework's exit handlers.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    _exit(write_manifest(file, big_manifest(5000, "new")) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have reported failure";
  EXPECT_EQ(read_array(file), old_list);
  EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(WriteManifest, MissingFolderFailsQuietly) {
  TempDir dir;
  EXPECT_FALSE(write_manifest(dir.path() / "gone" / "x.json", Json::array()));
}

}  // namespace
}  // namespace lirra::library
