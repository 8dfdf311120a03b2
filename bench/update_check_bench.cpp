// The background update check when the feed has nothing new: the feed and its signature
// requested, the signature checked and the feed parsed, on the "lirra-update-check" thread. The
// target is under 20 ms; the baseline in the same run is the bare HTTP fetch of the same feed
// from the same loopback server, so the ratio shows what the check adds on top of the network.

#include <benchmark/benchmark.h>

#include "base/files.h"
#include "base/json.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "updates/install_layout.h"
#include "updates/release_feed.h"
#include "updates/release_signature.h"
#include "updates/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace lirra;

// An install of 0.15.0 and a feed of 40 releases up to that version, served on loopback.
struct Setup {
  TempDir home{"lirra_bench_"};
  updates::InstallLayout layout{home.path() / updates::INSTALL_FOLDER};
  std::string feed;
  std::string signature;
  net::HttpServer server{[this](const net::ServerRequest& request) {
    return net::ServerResponse::json(200, request.path().ends_with(".sig") ? signature : feed);
  }};
  std::string url;

  Setup() {
    fs::create_directories(layout.app_folder("0.15.0"));
    write_json_file(layout.marker(), Json{{"installed_by", "lirra-update"}});
    write_json_file(layout.app_folder("0.15.0") / updates::PACKAGE_MANIFEST,
                    Json{{"id", "lirra"}, {"version", "0.15.0"}, {"files", Json::array()}});
    std::vector<updates::ReleaseAsset> assets;
    for (int minor = 0; minor < 40; ++minor) {
      const std::string version = "0." + std::to_string(minor) + ".0";
      assets.push_back({"lirra", version, "full", updates::full_package_name("lirra", version),
                        std::string(64, 'a'), 26'000'000});
    }
    feed = updates::feed_to_json(assets);
    // Signed with the development build's own key, which its programs trust.
    signature = updates::sign_release(feed, read_file(LIRRA_DEVELOPMENT_SIGNING_KEY).value_or(""));
    url = "http://127.0.0.1:" + std::to_string(server.start("127.0.0.1", 0)) + "/updates";
    // A check that failed on the signature would also find "no update": make sure it passes.
    updates::make_update_manager(url, {.app_dir = layout.app_folder("0.15.0"), .wait_pid = {}})
        ->check_for_updates();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

Updater make_updater() {
  return Updater(setup().url, [](const std::string& url) {
    return updates::make_update_manager(
        url, {.app_dir = setup().layout.app_folder("0.15.0"), .wait_pid = {}});
  });
}

void BM_FeedFetchBaseline(benchmark::State& state) {
  const std::string url = setup().url + "/" + updates::feed_file_name();
  for (auto _ : state) benchmark::DoNotOptimize(net::http_get(url));
}
BENCHMARK(BM_FeedFetchBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the start-up check costs: a new updater, its manager, the fetch and the parse.
void BM_CheckWithNoUpdate(benchmark::State& state) {
  for (auto _ : state) {
    Updater updater = make_updater();
    if (updater.check_and_download()) state.SkipWithError("found an update");
  }
}
BENCHMARK(BM_CheckWithNoUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
