#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "built_app.h"
#include "test_env.h"

// What the engine tests share: an environment that points the per-call engine at the built
// application folder.
namespace lirra::testing {

// Files in `dir` whose names start with `prefix`.
inline std::vector<std::filesystem::path> files_with_prefix(const std::filesystem::path& dir,
                                                            const std::string& prefix) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path());
  }
  return found;
}

// A fresh data folder, a private temp folder, and the per-call engine steered at the built
// voxcpm_tts and the local model (no hub needed). Test switches of voxcpm_tts start cleared.
class NativeEngineEnv {
 public:
  const std::filesystem::path& temp_dir() const { return tmp_.path(); }
  const ScopedDataHome& home() const { return home_; }

 private:
  ScopedDataHome home_;
  TempDir tmp_{"lirra_engine_test_"};
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  ScopedEnv bin_{"LIRRA_VOXCPM_CPP_BIN", voxcpm_tts_path().string()};
  ScopedEnv gguf_{"LIRRA_GGUF_PATH", local_model().string()};
  ScopedEnv gguf_file_{"LIRRA_GGUF_FILE", std::nullopt};
  ScopedEnv backend_{"LIRRA_TTS_BACKEND", "voxcpm_cpp"};
  // Should anything reach for the model hub, it finds a closed port on this machine.
  ScopedEnv hub_{"HF_ENDPOINT", "http://127.0.0.1:9"};
  ScopedEnv cache_{"LIRRA_TTS_CACHE", std::nullopt};
  ScopedEnv cache_mb_{"LIRRA_TTS_CACHE_MB", std::nullopt};
  ScopedEnv fail_{"VOXCPM_TTS_TEST_FAIL", std::nullopt};
  ScopedEnv message_{"VOXCPM_TTS_TEST_MESSAGE", std::nullopt};
  ScopedEnv hang_{"VOXCPM_TTS_TEST_HANG", std::nullopt};
  ScopedEnv no_output_{"VOXCPM_TTS_TEST_NO_OUTPUT", std::nullopt};
  ScopedEnv only_auto_{"VOXCPM_TTS_TEST_ONLY_AUTO", std::nullopt};
};

}  // namespace lirra::testing
