#pragma once

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/files.h"
#include "support/hub_server.h"
#include "test_env.h"

namespace lirra::testing {

// Bytes that look like model data, the same for the same seed.
inline std::string model_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(gen() & 0xFF);
  return bytes;
}

// A loopback hub with repositories in a temp folder, a fresh data folder, and the hub client's
// environment pointed at both. Nothing of the real environment leaks in or out.
class HubFixture : public ::testing::Test {
 protected:
  static constexpr const char* REPO = "test-org/models";

  HubFixture() : hub_(repos_.path()) {}

  void SetUp() override {
    add_file(REPO, "big.gguf", model_bytes(300 * 1024, 1));
    add_file(REPO, "config.json", "{\"sample_rate\": 48000}\n");
    add_file(REPO, "sub/dir/weights.bin", model_bytes(5 * 1024, 2));
    hub_.start();
    endpoint_env_.emplace("HF_ENDPOINT", hub_.endpoint() + "/");
  }

  void add_file(const std::string& repo, const std::string& path, const std::string& bytes) {
    const auto file = repos_.path() / repo / path;
    fs::create_directories(file.parent_path());
    write_file_atomic(file, bytes);
  }

  std::string bytes_of(const std::string& path) const {
    return read_file(repos_.path() / REPO / path).value_or("");
  }

  fs::path cache() const { return cache_.path(); }
  fs::path repo_dir() const { return cache_.path() / "models--test-org--models"; }

  TempDir repos_{"lirra_hub_repos_"};
  TempDir cache_{"lirra_hub_cache_"};
  ScopedDataHome data_;
  ScopedEnv cache_env_{"HF_HUB_CACHE", cache_.path().string()};
  ScopedEnv home_env_{"HF_HOME", std::nullopt};
  ScopedEnv token_env_{"HF_TOKEN", std::nullopt};
  ScopedEnv offline_env_{"HF_HUB_OFFLINE", std::nullopt};
  ScopedEnv download_timeout_env_{"HF_HUB_DOWNLOAD_TIMEOUT", "2"};
  ScopedEnv etag_timeout_env_{"HF_HUB_ETAG_TIMEOUT", "2"};
  ScopedEnv xet_env_{"HF_HUB_DISABLE_XET", std::nullopt};
  ScopedEnv symlinks_env_{"HF_HUB_DISABLE_SYMLINKS_WARNING", std::nullopt};
  ScopedEnv bars_env_{"HF_HUB_DISABLE_PROGRESS_BARS", std::nullopt};
  std::optional<ScopedEnv> endpoint_env_;
  HubServer hub_;
};

}  // namespace lirra::testing
