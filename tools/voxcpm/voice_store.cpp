/*
 * Keeps registered voices on disk and in a map. The constructor loads every valid folder's clip
 * and transcript and works out each voice's pitch once. add writes a new entry into a hidden
 * staging folder and then renames it into place. The mutex guards the map in add, find and size,
 * and the constructor fills the map without locking.
 */
#include "voice_store.h"

#include <stdexcept>
#include <system_error>

#include "base/files.h"
#include "reference_audio.h"

namespace lirra::voxcpm {

namespace fs = std::filesystem;

namespace {

constexpr const char* CLIP_FILE = "ref.wav";
constexpr const char* TRANSCRIPT_FILE = "transcript.txt";
constexpr std::size_t MAX_ID = 64;

StoredVoice voice_from(std::string transcript, std::string_view wav_bytes,
                       const std::string& name) {
  const ReferenceClip clip = parse_reference(wav_bytes, name);
  // An empty clip is refused here, both when loading at start and when adding.
  if (clip.samples.empty()) throw std::invalid_argument("reference audio is empty: " + name);
  return {std::move(transcript), clone_pitch(clip), clip.fingerprint};
}

}  // namespace

bool VoiceStore::valid_id(std::string_view id) {
  // Ids become folder names, so '.' and '/' are not allowed; staging and set-aside folders start
  // with '.' and so are never loaded as voices.
  if (id.empty() || id.size() > MAX_ID) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

VoiceStore::VoiceStore(fs::path dir, std::vector<std::string>& problems) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  std::error_code ec;
  // A listing error ends the scan quietly, and entries read so far stay loaded.
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string id = it->path().filename().string();
    if (!valid_id(id) || !it->is_directory())
      continue;  // our own unfinished entries start with '.'
    try {
      const auto clip = read_file(it->path() / CLIP_FILE);
      const auto transcript = read_file(it->path() / TRANSCRIPT_FILE);
      if (!clip || !transcript) throw std::runtime_error("incomplete entry");
      voices_[id] = voice_from(*transcript, *clip, id);
    } catch (const std::exception& e) {
      // Set aside, so that the client, finding no entry, registers the voice afresh.
      std::error_code ignored;
      // The rename is best-effort: if it fails, the entry stays where it is and is only reported.
      fs::rename(it->path(), unique_temp_name(dir_, "." + id + ".unreadable-", ""), ignored);
      problems.push_back("set aside voice " + id + ": " + e.what());
    }
  }
}

VoiceStore::AddResult VoiceStore::add(const std::string& id, const std::string& transcript,
                                      std::string_view wav_bytes) {
  if (!valid_id(id)) throw std::invalid_argument("invalid voice id");
  // The clip is parsed before the lock is taken, so a bad clip never holds the lock and leaves the
  // folder untouched.
  StoredVoice voice = voice_from(transcript, wav_bytes, id);  // checks the clip before storing

  const std::lock_guard lock(mutex_);
  if (voices_.count(id)) return AddResult::Exists;
  const fs::path entry = dir_ / id;
  std::error_code ec;
  // A folder with no map entry was not loaded at start, so it is replaced.
  if (fs::exists(entry, ec)) fs::remove_all(entry, ec);  // an entry that did not load
  const fs::path staging = unique_temp_name(dir_, "." + id + "-", "");
  try {
    fs::create_directory(staging);
    write_file_atomic(staging / CLIP_FILE, wav_bytes);
    write_file_atomic(staging / TRANSCRIPT_FILE, transcript);
    // Renaming the finished staging folder makes the entry appear whole; a failure before it
    // leaves no entry behind.
    fs::rename(staging, entry);
  } catch (const std::exception& e) {
    fs::remove_all(staging, ec);
    throw std::runtime_error(std::string("cannot store voice: ") + e.what());
  }
  // The map changes only after the disk write succeeds, so find never reports a voice that was not
  // stored.
  voices_[id] = std::move(voice);
  return AddResult::Added;
}

std::optional<StoredVoice> VoiceStore::find(const std::string& id) const {
  const std::lock_guard lock(mutex_);
  const auto it = voices_.find(id);
  if (it == voices_.end()) return std::nullopt;
  // A copy is returned, so the caller holds no reference into the map once the lock is released.
  return it->second;
}

std::size_t VoiceStore::size() const {
  const std::lock_guard lock(mutex_);
  return voices_.size();
}

}  // namespace lirra::voxcpm
