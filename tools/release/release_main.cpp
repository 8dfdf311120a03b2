// lirra-release: packages an application folder as a full release and adds it to the release
// feed in the output folder.
//
//   lirra-release --app-dir DIR --out DIR [--version V] [--fast]

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "base/error.h"
#include "base/files.h"
#include "base/sha256.h"
#include "package_archive.h"
#include "updates/release_feed.h"

namespace {

using namespace lirra;
namespace fs = std::filesystem;

std::vector<updates::ReleaseAsset> read_feed(const fs::path& path) {
  if (!fs::exists(path)) return {};
  const auto text = read_file(path);
  if (!text) throw Error("Cannot read " + path.string());
  return updates::parse_feed(*text);
}

int run(int argc, char** argv) {
  fs::path app_dir, out;
  std::string version = LIRRA_VERSION;
  bool fast = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--app-dir" && has_value) {
      app_dir = argv[++i];
    } else if (arg == "--out" && has_value) {
      out = argv[++i];
    } else if (arg == "--version" && has_value) {
      version = argv[++i];
    } else if (arg == "--fast") {
      fast = true;
    } else {
      app_dir.clear();
      break;
    }
  }
  if (app_dir.empty() || out.empty()) {
    std::fprintf(stderr, "usage: lirra-release --app-dir DIR --out DIR [--version V] [--fast]\n");
    return 2;
  }
  fs::create_directories(out);
  const fs::path feed_path = out / updates::feed_file_name();
  auto assets = read_feed(feed_path);  // a broken feed stops here, before anything is written

  updates::ReleaseAsset asset{.id = updates::PACKAGE_ID,
                              .version = version,
                              .type = updates::FULL,
                              .file_name = updates::full_package_name(updates::PACKAGE_ID, version),
                              .sha256 = {},
                              .size = 0};
  const fs::path package = out / asset.file_name;
  release::write_package(app_dir, version, package, fast);
  asset.sha256 = sha256_file_hex(package).value_or("");
  asset.size = fs::file_size(package);

  std::erase_if(assets, [&](const updates::ReleaseAsset& a) {
    return a.id == asset.id && a.type == asset.type && a.version == asset.version;
  });
  assets.push_back(asset);
  std::sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) {
    return updates::compare_versions(a.version, b.version).value_or(0) < 0;
  });
  write_file_atomic(feed_path, updates::feed_to_json(assets));
  std::printf("%s\n", package.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lirra-release: %s\n", e.what());
    return 1;
  }
}
