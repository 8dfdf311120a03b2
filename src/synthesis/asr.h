#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Speech recognition for clone references through whisper.cpp's whisper-cli. Never throws.
namespace lirra::asr {

// whisper-cli is found (LIRRA_WHISPER_BIN, else bin/whisper/ of the shipped data folders).
bool available();

std::optional<std::filesystem::path> find_whisper_bin();

// The transcript of a clip, or nullopt. An empty language means automatic detection.
std::optional<std::string> transcribe(const std::filesystem::path& wav_path,
                                      const std::string& language = "");

// The clip's samples at 16 kHz by linear interpolation: M = N x 16000 / rate samples (rounded
// half to even); output k takes the input at position k x N / M, the last sample past the end.
std::vector<float> _resample_to_16k(std::span<const float> samples, int sample_rate);

// A transcript file's text: a leading byte-order mark dropped, invalid UTF-8 replaced, every
// run of white space one blank, trimmed; nullopt when nothing is left.
std::optional<std::string> _clean_transcript(std::string_view raw);

}  // namespace lirra::asr
