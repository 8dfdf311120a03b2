#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

// Bits alerts: the tiles of the streamer's Bits panel and the action each one fires, in
// bits_alerts.json of the data folder (or the file named by LIRRA_BITS_FILE), with their tile
// images in bits_images/ beside it. Every call reads the store afresh; changes hold the store's
// lock file, so other processes wait too, and replace the file atomically. A change that cannot be
// stored throws lirra::Error.
namespace lirra::bits {

namespace fs = std::filesystem;

inline constexpr std::array<int, 11> BITS_TIERS{5,   10,   25,   50,   100,  250,
                                                500, 1000, 2500, 5000, 10000};
inline constexpr int DEFAULT_BITS_COST = 100;

// One alert as read (lenient: a missing or unusable value takes its default).
struct BitsAlert {
  long long id = 0;
  std::string title;
  std::string action;  // "voice:<name>", "sound:<name>" or "media:<name>"
  long long bits_cost = DEFAULT_BITS_COST;
  bool enabled = true;
  std::optional<fs::path> image;  // stored path of the tile image
  long long image_version = 0;

  // The stored object's fields, keys as in the store file.
  Json to_json() const;
};

// Changes for update_alert; fields left empty are not touched.
struct AlertUpdate {
  std::optional<std::string> title;
  std::optional<std::string> action;
  std::optional<long long> bits_cost;
  std::optional<bool> enabled;
};

struct ImageBytes {
  std::string bytes;
  std::string content_type;
};

// LIRRA_BITS_FILE when set and not empty, else bits_alerts.json in the data folder.
fs::path store_path();
// bits_images/ beside the store file, created on first use.
fs::path images_dir();
// The id the next new alert gets.
long long next_id();

std::vector<BitsAlert> list_alerts();
std::optional<BitsAlert> get_alert(long long alert_id);
BitsAlert add_alert(const std::string& title, const std::string& action, long long bits_cost,
                    bool enabled = true);
// Changes the given fields of the first alert with this id; false for an unknown id.
bool update_alert(long long alert_id, const AlertUpdate& update);
// Removes every alert with this id and its image files; returns how many went.
int remove_alert(long long alert_id);

// "tts" for a "voice:" action, "sound" for anything else.
std::string alert_type(const std::string& action);
// What the Bits panel gets for one alert: id, title, alertType, bitsCost, enabled.
Json to_payload(const BitsAlert& alert);
Json push_payload();

// Processes the image (tile_image) into bits_images/alert_<id>.png|.jpg and attaches it;
// returns the path, or nullopt for an unknown id. Throws lirra::Error for an unusable image and
// leaves the alert and its old image as they were then.
std::optional<fs::path> set_image(long long alert_id, const fs::path& src_path);
// Removes the alert's image; false when the alert is unknown or has none.
bool clear_image(long long alert_id);
// The image's path when one is set and the file exists.
std::optional<fs::path> image_path(long long alert_id);
long long image_version(long long alert_id);
std::optional<ImageBytes> image_bytes(long long alert_id);

}  // namespace lirra::bits
