// The update as a user meets it: an installed Lirra opens its window, finds the newer release
// on the feed in the background and shows the banner; a click ends the window, and the helper
// starts the new version in its place.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "built_app.h"
#include "test_env.h"
#include "updates/install_layout.h"
#include "updates/release_fixtures.h"
#include "x11_session.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* WINDOW_TITLE = testing::MAIN_WINDOW_TITLE;
// The banner spans the bottom of the 720x820 window, above a 6-pixel margin.
constexpr int BANNER_X = 360, BANNER_Y = 800;

using testing::wait_until;

TEST(UpdateE2E, TheBannerAppearsAndAClickRestartsIntoTheNewVersion) {
  testing::XvfbSession x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  TempDir home("lirra_e2e_update_");
  TempDir releases;
  for (const auto& entry : fs::directory_iterator(testing::shared_releases())) {
    if (entry.is_regular_file()) {
      fs::copy_file(entry.path(), releases.path() / entry.path().filename());
    }
  }
  testing::FeedServer feed(releases.path());
  const testing::CleanEnv env(home.path());
  const auto installed = testing::run_program(
      testing::HELPER,
      {"install", (releases.path() / updates::full_package_name("lirra", testing::OLD)).string()},
      env);
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  const updates::InstallLayout layout{home.path() / updates::INSTALL_FOLDER};

  ProcessSpec spec;
  spec.program = layout.launcher();
  spec.env =
      x.env_with({"XDG_DATA_HOME=" + home.path().string(), "HOME=" + home.path().string(),
                  "LIRRA_DISCOVERY_BROADCAST=127.255.255.255", "LIRRA_AUTO_UPDATE=1",
                  "LIRRA_UPDATE_URL=" + feed.url(), "LIRRA_TWITCH_BACKEND=http://127.0.0.1:9",
                  "HF_ENDPOINT=http://127.0.0.1:9"});
  auto lirra = ChildProcess::start(spec);
  const auto window = x.find_window(WINDOW_TITLE, 30s);
  ASSERT_TRUE(window) << "no main window appeared";

  // The background check downloads the package; the banner follows on the UI thread.
  const fs::path staged =
      layout.staging() / updates::full_package_name(updates::PACKAGE_ID, testing::NEW);
  ASSERT_TRUE(wait_until([&] { return is_file(staged); }, 60s)) << "nothing was downloaded";
  // Click the banner until the window goes (it may take a moment to show).
  ASSERT_TRUE(wait_until(
      [&] {
        x.click(*window, BANNER_X, BANNER_Y);
        return !lirra->running() || lirra->wait_for(1s).has_value();
      },
      60s))
      << "clicking the banner did not end the window";

  const auto log = [&] { return read_file(layout.root / "update.log").value_or(""); };
  ASSERT_TRUE(wait_until(
      [&] { return log().find("updated to " + testing::NEW) != std::string::npos; }, 120s))
      << log();
  // The helper started the new version: its window is back.
  const auto restarted = x.find_window(WINDOW_TITLE, 60s);
  ASSERT_TRUE(restarted) << "the new version did not start";
  EXPECT_EQ(updates::app_folder_version(fs::canonical(layout.current())), testing::NEW);
  EXPECT_TRUE(x.request_close(*restarted));
  EXPECT_TRUE(wait_until(
      [&] {
        return x.xdotool({"search", "--onlyvisible", "--name", WINDOW_TITLE}).exit_code != 0;
      },
      30s))
      << "the restarted window did not close";
}

}  // namespace
}  // namespace lirra
