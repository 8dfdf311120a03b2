#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Speech recognition for clone references through whisper.cpp's whisper-cli. Never throws.
namespace lirra::asr {

// whisper-cli is found (LIRRA_WHISPER_BIN, else bin/whisper/ of the shipped data folders).
bool available();

std::optional<std::filesystem::path> find_whisper_bin();

// The transcript of a clip, or nullopt. An empty language means automatic detection.
std::optional<std::string> transcribe(const std::filesystem::path& wav_path,
                                      const std::string& language = "");

}  // namespace lirra::asr
