#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// Tile images: every picture a Bits alert shows is decoded and encoded afresh, so that only clean
// pixels (first frame, no metadata, no appended data) are stored and uploaded.
namespace lirra::tile_image {

namespace fs = std::filesystem;

inline constexpr std::uintmax_t MAX_IMAGE_BYTES = 26214400;  // 25 MiB
// The decompression guard; a source of more than twice this many pixels is refused from its
// header before any pixel is decoded.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 40000000;
inline constexpr std::uint64_t REFUSED_ABOVE_PIXELS = 2 * MAX_IMAGE_PIXELS;
inline constexpr int MAX_SIDE = 512;
inline constexpr int JPEG_QUALITY = 85;

struct Encoded {
  std::string bytes;
  std::string extension;  // ".png" (transparency) or ".jpg"
};

// Decodes the first frame, shrinks it to at most MAX_SIDE on its longer side and encodes it as
// PNG (with transparency) or JPEG. Throws lirra::Error "cannot read image: {error}",
// "image file is too large" or "not a usable image: {error}".
Encoded encode(const fs::path& src_path);

// encode(), written atomically to dest_without_ext + extension; returns that path.
fs::path process(const fs::path& src_path, const fs::path& dest_without_ext);

}  // namespace lirra::tile_image
