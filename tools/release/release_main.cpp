// lirra-release: packages an application folder as a full release, signs it and adds it to the
// signed release feed in the output folder.
//
//   lirra-release --app-dir DIR --out DIR [--version V] [--signing-key FILE] [--fast]
//
// The programs go into the package stripped; their debug information stays in
// OUT/debug/VERSION/. --version must be the build's own version (--any-version lifts that, for
// test releases only). Without --signing-key a development build signs with the throwaway key it
// made for itself; a release build needs the maker's key.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/files.h"
#include "base/sha256.h"
#include "debug_split.h"
#include "package_archive.h"
#include "updates/release_feed.h"
#include "updates/release_signature.h"

namespace {

using namespace lirra;
namespace fs = std::filesystem;

constexpr const char* USAGE =
    "usage: lirra-release --app-dir DIR --out DIR [--version V] [--signing-key FILE] [--fast]\n";

struct Options {
  fs::path app_dir, out, signing_key;
  std::string version = LIRRA_VERSION;
  bool fast = false;
  bool any_version = false;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--app-dir" && has_value) {
      o.app_dir = argv[++i];
    } else if (arg == "--out" && has_value) {
      o.out = argv[++i];
    } else if (arg == "--version" && has_value) {
      o.version = argv[++i];
    } else if (arg == "--signing-key" && has_value) {
      o.signing_key = argv[++i];
    } else if (arg == "--fast") {
      o.fast = true;
    } else if (arg == "--any-version") {
      o.any_version = true;
    } else {
      return std::nullopt;
    }
  }
  if (o.app_dir.empty() || o.out.empty()) return std::nullopt;
  if (o.signing_key.empty()) o.signing_key = LIRRA_DEVELOPMENT_SIGNING_KEY;
  return o;
}

// The private key's PEM, once it is known to belong to the key the programs trust.
std::string signing_key(const Options& o) {
  if (o.signing_key.empty()) {
    throw Error("A release must be signed: --signing-key FILE (the README tells how to make it).");
  }
  const auto pem = read_file(o.signing_key);
  if (!pem) throw Error("Cannot read the signing key " + o.signing_key.string());
  const auto key = updates::raw_public_key(*pem);
  if (!key) throw Error(o.signing_key.string() + " is no Ed25519 private key in PEM.");
  if (key != updates::raw_public_key(updates::built_in_release_key())) {
    throw Error("The signing key does not belong to the public key built into this build.");
  }
  return *pem;
}

std::vector<updates::ReleaseAsset> read_feed(const fs::path& path) {
  if (!fs::exists(path)) return {};
  const auto text = read_file(path);
  if (!text) throw Error("Cannot read " + path.string());
  return updates::parse_feed(*text);
}

int run(const Options& o) {
  if (o.version != LIRRA_VERSION && !o.any_version) {
    std::fprintf(stderr,
                 "lirra-release: this build is Lirra %s; a release labelled %s would still call "
                 "itself %s. Build %s to release it.\n",
                 LIRRA_VERSION, o.version.c_str(), LIRRA_VERSION, o.version.c_str());
    return 2;
  }
  const std::string key = signing_key(o);
  if (updates::release_key_is_development()) {
    std::fprintf(stderr,
                 "lirra-release: warning: this build trusts a development key made in its build "
                 "folder; configure a release build with -DLIRRA_RELEASE_PUBLIC_KEY.\n");
  }
  fs::create_directories(o.out);
  const fs::path feed_path = o.out / updates::feed_file_name();
  auto assets = read_feed(feed_path);  // a broken feed stops here, before anything is written

  updates::ReleaseAsset asset{
      .id = updates::PACKAGE_ID,
      .version = o.version,
      .type = updates::FULL,
      .file_name = updates::full_package_name(updates::PACKAGE_ID, o.version),
      .sha256 = {},
      .size = 0};
  const fs::path package = o.out / asset.file_name;
  {
    const TempDir work("lirra_release_");
    const auto stripped =
        release::split_debug_info(o.app_dir, o.out / "debug" / o.version, work.path());
    release::write_package(o.app_dir, o.version, package, o.fast, stripped);
  }
  asset.sha256 = sha256_file_hex(package).value_or("");
  asset.size = fs::file_size(package);
  write_file_atomic(updates::signature_file_name(package.string()),
                    updates::sign_release(updates::package_statement(asset.sha256), key));

  std::erase_if(assets, [&](const updates::ReleaseAsset& a) {
    return a.id == asset.id && a.type == asset.type && a.version == asset.version;
  });
  assets.push_back(asset);
  std::sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) {
    return updates::compare_versions(a.version, b.version).value_or(0) < 0;
  });
  const std::string feed = updates::feed_to_json(assets);
  const std::string feed_signature = updates::sign_release(feed, key);
  write_file_atomic(feed_path, feed);
  write_file_atomic(updates::signature_file_name(feed_path.string()), feed_signature);
  std::printf("%s\n", package.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  try {
    return run(*options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lirra-release: %s\n", e.what());
    return 1;
  }
}
