// The updater as the application sees it: the two environment switches, a run outside an
// install never finding an update, and the banner with its click when the framework has one.

#include <gtest/gtest.h>

#include <atomic>

#include "base/error.h"
#include "core/app_test_support.h"
#include "core/lirra_app.h"
#include "store/config.h"
#include "test_env.h"
#include "updates/updater.h"

namespace lirra {
namespace {

using testing::ScopedEnv;

TEST(Updates, AutomaticCheckSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {{std::nullopt, true}, {"1", true},   {"yes", true}, {"Off ", false},
                        {"", false},          {"  ", false}, {"0", false},  {"FALSE", false},
                        {"no", false},        {"off", false}};
  for (const Case& c : cases) {
    ScopedEnv env("LIRRA_AUTO_UPDATE", c.value);
    EXPECT_EQ(auto_update_enabled(), c.on) << "'" << c.value.value_or("<unset>") << "'";
  }
}

TEST(Updates, FeedAddressFallsBackToTheBuildsFeed) {
  {
    ScopedEnv env("LIRRA_UPDATE_URL", "   ");
    EXPECT_EQ(update_feed_url(), config::DEFAULT_UPDATE_URL);
  }
  ScopedEnv env("LIRRA_UPDATE_URL", " http://127.0.0.1:9/updates ");
  EXPECT_EQ(update_feed_url(), "http://127.0.0.1:9/updates");
  EXPECT_EQ(Updater().url(), "http://127.0.0.1:9/updates");
  EXPECT_EQ(Updater("http://127.0.0.1:7/feed").url(), "http://127.0.0.1:7/feed");
}

TEST(Updates, OutsideAnInstallThereIsNeverAnUpdateAndNothingToApply) {
  Updater updater("http://127.0.0.1:9/updates");
  EXPECT_FALSE(updater.check_and_download().has_value());
  EXPECT_FALSE(updater.update_ready());
  EXPECT_FALSE(updater.apply_and_restart());
  bool called = false;
  updater.check_in_background([&](const std::string&) { called = true; });
  EXPECT_FALSE(called);
}

// The framework's side, scripted: one update on offer, and an apply that fails until told not to.
struct ScriptedFramework {
  std::atomic<int> managers{0}, checks{0}, applies{0};
  std::atomic<bool> apply_fails{true};
};

class ScriptedManager final : public updates::UpdateManager {
 public:
  explicit ScriptedManager(std::shared_ptr<ScriptedFramework> f) : f_(std::move(f)) {}
  std::optional<updates::UpdateInfo> check_for_updates() override {
    ++f_->checks;
    updates::ReleaseAsset target;
    target.version = "0.15.1";
    return updates::UpdateInfo{.target_full_release = target, .version = {}};
  }
  void download_updates(const updates::UpdateInfo&, const updates::DownloadProgress&) override {}
  void wait_exit_then_apply_updates(const updates::UpdateInfo&,
                                    const std::vector<std::string>&) override {
    ++f_->applies;
    if (f_->apply_fails) throw Error("the helper is missing");
  }

 private:
  std::shared_ptr<ScriptedFramework> f_;
};

class AppUpdates : public ::testing::Test, public testing::AppFixture {
 protected:
  AppUpdates() {
    update_manager = [f = framework](const std::string&) {
      ++f->managers;
      return std::make_unique<ScriptedManager>(f);
    };
  }
  std::shared_ptr<ScriptedFramework> framework = std::make_shared<ScriptedFramework>();
};

TEST_F(AppUpdates, AnUpdateShowsTheBannerAndAFailedApplyKeepsTheApplicationRunning) {
  ScopedEnv on("LIRRA_AUTO_UPDATE", "1");
  auto app = start_app();
  const std::string banner = "Update 0.15.1 ready - click to restart & apply";
  ASSERT_TRUE(posts.run_until([&] { return !view.banners.empty(); }));
  EXPECT_EQ(view.banners, std::vector<std::string>{banner});

  app->_on_apply_update();
  EXPECT_EQ(framework->applies, 1);
  EXPECT_EQ(view.destroyed, 0);
  EXPECT_TRUE(exit_codes.empty());

  framework->apply_fails = false;
  app->_on_apply_update();
  EXPECT_EQ(view.destroyed, 1) << "the window goes; the framework takes over";
  app->_on_apply_update();
  EXPECT_EQ(framework->applies, 2) << "handed over once";
}

TEST_F(AppUpdates, WithTheAutomaticCheckOffNothingIsCheckedUntilTheUserAsks) {
  ScopedEnv off("LIRRA_AUTO_UPDATE", "Off ");
  auto app = start_app();
  posts.drain(0.3);
  EXPECT_EQ(framework->checks, 0);
  EXPECT_TRUE(view.banners.empty());
  app->_on_apply_update();
  EXPECT_EQ(framework->applies, 0) << "nothing pending, nothing applied";
  EXPECT_EQ(view.destroyed, 0);
  // The manual check in Settings uses the same updater.
  EXPECT_EQ(app->check_and_download_update(), "0.15.1");
  app->_on_apply_update();
  EXPECT_EQ(framework->applies, 1);
}

}  // namespace
}  // namespace lirra
