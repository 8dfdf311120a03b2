// The release feed as the updater reads it: versions, unsafe or broken assets, and which
// release counts as an update.

#include <gtest/gtest.h>

#include "base/error.h"
#include "updates/release_feed.h"

namespace lirra::updates {
namespace {

const std::string HASH(64, 'a');

std::string asset_json(const std::string& version, const std::string& file_name,
                       const std::string& type = "full", const std::string& hash = HASH) {
  return R"({"id": "lirra", "version": ")" + version + R"(", "type": ")" + type +
         R"(", "file_name": ")" + file_name + R"(", "sha256": ")" + hash + R"(", "size": 10})";
}

TEST(ReleaseFeed, VersionsCompareByNumberAndATagRanksBelowItsRelease) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  };
  const Case cases[] = {{"0.15.1", "0.15.0", 1},       {"0.15.0", "0.15.0", 0},
                        {"0.9.0", "0.15.0", -1},       {"1.0", "1.0.0", 0},
                        {"0.15.10", "0.15.9", 1},      {"1.0.0-beta.1", "1.0.0", -1},
                        {"1.0.0-rc", "1.0.0-beta", 1}, {"0.15", "x.1", std::nullopt},
                        {"", "1", std::nullopt},       {"1..2", "1", std::nullopt},
                        {"1.0-", "1", std::nullopt},   {"1.0/../x", "1", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

TEST(ReleaseFeed, ABrokenFeedIsAnErrorAndUnsafeAssetsAreLeftOut) {
  for (const char* broken : {"<html>not json</html>", "", "[]", R"({"assets": {}})", "{}"}) {
    EXPECT_THROW(parse_feed(broken), Error) << broken;
  }
  const std::string feed =
      "{\"assets\": [" + asset_json("0.15.1", "../lirra.tar.gz") + ", " +
      asset_json("0.15.2", "/tmp/lirra.tar.gz") + ", " + asset_json("0.15.3", "sub/lirra.tar.gz") +
      ", " + asset_json("0.15.4", "ok.tar.gz", "full", "abc") + ", " +
      asset_json("not-a-version!", "ok.tar.gz") + ", " +
      R"({"id": "lirra", "version": "0.15.5"}, 7, )" +
      asset_json("0.15.6", "lirra-0.15.6.tar.gz", "full", std::string(64, 'F')) + "]}";
  const auto assets = parse_feed(feed);
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].version, "0.15.6");
  EXPECT_EQ(assets[0].sha256, std::string(64, 'f'));
}

TEST(ReleaseFeed, OnlyANewerFullReleaseOfOurPackageIsAnUpdate) {
  const auto assets = parse_feed(
      "{\"assets\": [" + asset_json("0.14.0", "a.tar.gz") + ", " +
      asset_json("0.15.0", "b.tar.gz") + ", " + asset_json("0.16.0", "c.tar.gz", "delta") + ", " +
      R"({"id": "other", "version": "9.0.0", "type": "full", "file_name": "d.tar.gz", "sha256": ")" +
      HASH + R"(", "size": 1}, )" + asset_json("0.15.2", "e.tar.gz") + ", " +
      asset_json("0.15.1", "f.tar.gz") + "]}");
  EXPECT_EQ(newest_full_release(assets, PACKAGE_ID, "0.15.0")->file_name, "e.tar.gz");
  EXPECT_FALSE(newest_full_release(assets, PACKAGE_ID, "0.15.2"));
  EXPECT_FALSE(newest_full_release(assets, PACKAGE_ID, "0.16.0"));
  // The feed the release tool writes reads back the same.
  EXPECT_EQ(parse_feed(feed_to_json(assets)).size(), assets.size());
}

}  // namespace
}  // namespace lirra::updates
