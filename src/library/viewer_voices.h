#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Viewer voices: a voice and a spoken name per viewer, in viewer_voices.json of the data folder.
// A viewer is known by their key: the login (YouTube: the author's channel id), or the display
// name when the service sends no login; lower case. Every call reads the file afresh; changes
// hold the file's lock file (other processes wait too) and replace it atomically. A file that is
// not a JSON array reads as empty and is kept as "viewer_voices.json.bad" by the next change.
namespace lirra::viewer_voices {

namespace fs = std::filesystem;

// Longest key and nickname kept; longer input is cut.
inline constexpr size_t MAX_KEY_CHARS = 100;
inline constexpr size_t MAX_NICK_CHARS = 60;

struct ViewerEntry {
  std::string login;  // the viewer key, lower case
  std::string voice;  // a voice of the library, "Random", or "" for the tab's voice
  std::string nick;   // what {user} reads; "" for the display name

  bool operator==(const ViewerEntry&) const = default;
};

fs::path file_path();

// A key as typed or sent: trimmed, without a leading "@", lower case, cut to MAX_KEY_CHARS.
std::string normal_key(std::string_view login);

// The stored entries in file order; rows that are not objects with a login are dropped, and of
// two rows with one key the first counts.
std::vector<ViewerEntry> list_entries();
std::optional<ViewerEntry> find(std::string_view login);

// The changes below throw lirra::Error when the file cannot be read or written, and for a blank
// key. An entry left with neither a voice nor a nickname is removed.
// Sets the viewer's voice ("" goes back to the tab's voice).
ViewerEntry set_voice(std::string_view login, std::string_view voice);
// Sets the viewer's spoken name (trimmed, cut to MAX_NICK_CHARS; "" removes it).
ViewerEntry set_nick(std::string_view login, std::string_view nick);
// Removes the viewer's entry; false when there was none.
bool clear(std::string_view login);

// The voice picker's "Random" entry: no reference clip, a new speaker each line.
inline constexpr const char* RANDOM_VOICE = "Random";

// What a viewer's voice may be, as the voice picker lists it: the presets, "Random", then the
// saved voices.
std::vector<std::string> voice_choices();

// One voice of `names` for a viewer key, the same for as long as `names` is the same: a stable
// hash of the key over the list. nullopt for an empty list.
std::optional<std::string> pick_voice(std::string_view key, const std::vector<std::string>& names);

}  // namespace lirra::viewer_voices
