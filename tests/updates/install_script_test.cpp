// scripts/install as a user runs it: the build is packaged and installed under XDG_DATA_HOME
// with a launcher, a menu entry and an icon; --uninstall removes exactly that and keeps the
// data folder.

#include <gtest/gtest.h>

#include "app/app_run_support.h"
#include "base/files.h"
#include "built_app.h"
#include "test_env.h"
#include "updates/install_layout.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;

const fs::path SCRIPT = fs::path(LIRRA_SOURCE_DIR) / "scripts" / "install";

TEST(InstallScript, InstallsTheBuildForThisUserAndUninstallsIt) {
  testing::ScopedDataHome home;
  const testing::CleanEnv env(home.root());
  fs::create_directories(home.data_dir());
  write_file_atomic(home.data_dir() / "settings.json", R"({"tts_enabled": false})");
  const fs::path root = home.root() / updates::INSTALL_FOLDER;
  const fs::path desktop = home.root() / "applications" / "lirra.desktop";
  const fs::path icon = home.root() / "icons" / "hicolor" / "256x256" / "apps" / "lirra.png";

  const auto installed =
      testing::run_program(SCRIPT, {testing::app_dir().parent_path().string()}, env);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const auto selftest = testing::run_program(root / "lirra", {"--selftest"}, env);
  EXPECT_EQ(selftest.exit_code, 0) << selftest.err;
  EXPECT_TRUE(fs::is_symlink(root / "current"));
  EXPECT_TRUE(is_file(root / updates::INSTALL_MARKER));
  const std::string entry = read_file(desktop).value_or("");
  EXPECT_NE(entry.find("Exec=\"" + (root / "lirra").string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Icon=lirra\n"), std::string::npos);
  EXPECT_EQ(read_file(icon), read_file(testing::app_dir() / "branding" / "lirra.png"));

  // Installing again over the install keeps one working launcher.
  const auto again = testing::run_program(SCRIPT, {testing::app_dir().parent_path().string()}, env);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(testing::run_program(root / "lirra", {"--selftest"}, env).exit_code, 0);

  const auto removed = testing::run_program(SCRIPT, {"--uninstall"}, env);
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(desktop));
  EXPECT_FALSE(fs::exists(icon));
  EXPECT_EQ(read_file(home.data_dir() / "settings.json"), R"({"tts_enabled": false})");
  EXPECT_NE(testing::run_program(SCRIPT, {"--uninstall"}, env).exit_code, 0);

  // A folder the installer did not make is never taken over.
  fs::create_directories(root);
  write_file_atomic(root / "notes.txt", "mine");
  EXPECT_NE(
      testing::run_program(SCRIPT, {testing::app_dir().parent_path().string()}, env).exit_code, 0);
  EXPECT_EQ(read_file(root / "notes.txt"), "mine");
}

}  // namespace
}  // namespace lirra
