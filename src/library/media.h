#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "library/media_probe.h"

// Media alerts: gif and video files stored byte for byte in media/ of the data folder, listed by
// media.json with their placement, size, show time and paired sound. Every call reads the
// manifest afresh; changes (including the fill-in of video lengths that listing does from the
// event and speech threads) hold the manifest's lock file, so other processes wait too, and replace
// the manifest atomically. A change that cannot be stored throws lirra::Error.
namespace lirra::media {

namespace fs = std::filesystem;

inline constexpr std::array<std::string_view, 9> POSITIONS{
    "top-left",     "top-center",  "top-right",     "middle-left", "center",
    "middle-right", "bottom-left", "bottom-center", "bottom-right"};
inline constexpr std::string_view DEFAULT_POSITION = "center";
inline constexpr int DEFAULT_SIZE = 40;
inline constexpr double DEFAULT_IMAGE_DURATION = 5.0;
inline constexpr double AUTO_DURATION = 0.0;
inline constexpr std::uintmax_t MAX_MEDIA_BYTES = 52428800;  // 50 MiB
inline constexpr std::array<std::string_view, 6> MEDIA_EXTENSIONS{".gif",  ".png", ".apng",
                                                                  ".webp", ".mp4", ".webm"};

// One alert as handed out (a stored row whose file exists), values cleaned and clamped.
struct MediaEntry {
  std::string name;
  fs::path path;      // absolute
  std::string kind;   // "video" or "image"
  std::string sound;  // paired sound name; "" for none
  std::string position;
  int size = DEFAULT_SIZE;                   // percent of the overlay's width
  double duration = DEFAULT_IMAGE_DURATION;  // seconds; 0 = the video's own length
  double natural = 0.0;                      // the video's own length; 0 when unknown or an image

  Json to_json() const;
};

// media/ under the data folder, created on first use.
fs::path media_dir();
fs::path manifest_path();

// The alerts whose file exists, in manifest order. Videos without a stored length are probed
// first (once: the length is stored, 0.0 when unreadable).
std::vector<MediaEntry> list_media();
std::optional<MediaEntry> get_media(const std::string& name);
std::optional<fs::path> path_for(const std::string& name);

// Checks, copies and adds an alert (replacing one of the same name, keeping its sound,
// position, size and duration); returns the new manifest row. Throws lirra::Error:
// "unsupported media type '{ext}' -- use a gif/apng/webp/png or mp4/webm",
// "cannot read media: {error}", "media file is too large".
Json add_media(const std::string& name, const fs::path& src_path);

// The setters change every row with this name and write only when one matched; they return
// whether one did. Size and duration take a number or numeric text and are clamped.
bool set_sound(const std::string& name, const std::string& sound);
bool set_position(const std::string& name, const std::string& position);
bool set_size(const std::string& name, const Json& size);
bool set_duration(const std::string& name, const Json& duration);
// A typed duration: 0 for automatic (empty, or containing "auto"), else seconds ("5", "5s",
// "2.5 s"); nullopt when it is not a number.
std::optional<double> parse_duration(const std::string& text);
// Removes every row with this name and its file; writes the manifest always. Returns how many
// rows went.
int remove_media(const std::string& name);

// "twitch_alert_media_<kind>".
std::string alert_setting_key(const std::string& kind);
// The alert chosen for an event kind, or "" when none is chosen or it is gone.
std::string alert_name_for(const std::string& kind);
// The same alert as get_media gives it, from one listing; nullopt when none is chosen or it is
// gone.
std::optional<MediaEntry> alert_for(const std::string& kind);

// The cleaning rules of stored values.
std::string clean_position(const Json& value);  // one of POSITIONS, else "center"
int clamp_size(const Json& value);              // rounded half to even, 5..100; not a number: 40
double clamp_duration(const Json& value);    // <= 0: 0; else 0.5..60 to 2 places; not a number: 5
std::string kind_for(const fs::path& file);  // "video" for .mp4/.webm, else "image"

}  // namespace lirra::media
