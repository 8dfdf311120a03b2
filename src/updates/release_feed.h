#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The release feed: one channel file listing every published package. The release tool writes
// it, the updater reads it.
//
//   {"assets": [{"id": "lirra", "version": "0.15.1", "type": "full",
//                "file_name": "lirra-0.15.1-linux-full.tar.gz", "sha256": "…", "size": 123}]}
namespace lirra::updates {

inline constexpr const char* PACKAGE_ID = "lirra";
inline constexpr const char* CHANNEL = "linux";
inline constexpr const char* FULL = "full";

// The channel file's name, beside the packages at the feed address.
std::string feed_file_name();

struct ReleaseAsset {
  std::string id;
  std::string version;
  std::string type;
  std::string file_name;
  std::string sha256;  // lower-case hex
  std::uint64_t size = 0;
};

// Parses a channel file. Throws lirra::Error when it is not JSON or has no asset list; assets
// with a missing or unsafe field (a file name with a folder part, a hash that is not 64 hex
// digits, a version that does not read) are left out.
std::vector<ReleaseAsset> parse_feed(std::string_view text);

std::string feed_to_json(const std::vector<ReleaseAsset>& assets);

// The newest full release of `id` newer than `current`, if any.
std::optional<ReleaseAsset> newest_full_release(const std::vector<ReleaseAsset>& assets,
                                                const std::string& id, const std::string& current);

// Dotted numbers with an optional "-tag" ("0.15.1", "1.0.0-beta.2"); the tag ranks below the
// plain release. nullopt when either does not read as a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);
bool is_version(std::string_view text);

// A plain file name: no folder part, no "..", no leading dot, no control characters.
bool is_plain_file_name(std::string_view name);

// The package file name the release tool gives a full release.
std::string full_package_name(const std::string& id, const std::string& version);

}  // namespace lirra::updates
