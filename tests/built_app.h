#pragma once

#include <filesystem>
#include <string>

// The application folder the build made: the programs, the local model files, the preset clips.
namespace lirra::testing {

inline std::filesystem::path app_dir() {
  return LIRRA_APP_DIR;
}
inline std::filesystem::path voxcpm_tts_path() {
  return app_dir() / "bin" / "voxcpm_tts";
}
inline std::filesystem::path local_model(const std::string& quant = "q8_0") {
  return app_dir() / "models" / ("voxcpm2-" + quant + "-audiovae-f16.gguf");
}
inline std::filesystem::path whisper_cli_path() {
  return app_dir() / "bin" / "whisper" / "whisper-cli";
}
inline std::filesystem::path local_whisper_model() {
  return app_dir() / "models" / "ggml-small.bin";
}
inline std::filesystem::path preset_clip(const std::string& name) {
  return app_dir() / "assets" / "voices" / (name + ".ref.wav");
}

}  // namespace lirra::testing
