#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voice_choice.h"

namespace lirra::voxcpm {

// One registered voice: what is needed to speak in it, worked out once.
struct StoredVoice {
  std::string transcript;
  ClonePitch pitch;
  std::uint64_t fingerprint = 0;
};

// The server's registered voices, kept in a folder: one entry (a folder named by the voice id)
// per voice, holding "ref.wav" and "transcript.txt". Thread-safe.
class VoiceStore {
 public:
  enum class AddResult { Added, Exists };

  // Reads every entry of `dir` (created when missing). An entry that cannot be read is renamed
  // to a hidden name and reported in `problems`.
  VoiceStore(std::filesystem::path dir, std::vector<std::string>& problems);

  // Stores a voice; the entry appears whole or not at all. Throws std::invalid_argument for an
  // unusable id or clip, std::runtime_error when the folder cannot be written.
  AddResult add(const std::string& id, const std::string& transcript, std::string_view wav_bytes);

  std::optional<StoredVoice> find(const std::string& id) const;
  std::size_t size() const;

  // Ids are 1 to 64 letters, digits, '-' or '_': they name folders.
  static bool valid_id(std::string_view id);

 private:
  const std::filesystem::path dir_;
  mutable std::mutex mutex_;
  std::map<std::string, StoredVoice> voices_;
};

}  // namespace lirra::voxcpm
