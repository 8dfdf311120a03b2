// The updater as the application sees it: the two environment switches, and a build without an
// update framework never finding an update.

#include <gtest/gtest.h>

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

TEST(Updates, WithoutAFrameworkThereIsNeverAnUpdateAndNothingToApply) {
  Updater updater("http://127.0.0.1:9/updates");
  EXPECT_FALSE(updater.check_and_download().has_value());
  EXPECT_FALSE(updater.update_ready());
  EXPECT_FALSE(updater.apply_and_restart());
  bool called = false;
  updater.check_in_background([&](const std::string&) { called = true; });
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace lirra
