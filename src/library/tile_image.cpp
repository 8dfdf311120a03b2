#include "library/tile_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "base/error.h"
#include "base/files.h"

namespace lirra::tile_image {

namespace {

// Enough for an accepted image at 4 bytes a pixel, plus the reader's own working copies.
constexpr int DECODE_LIMIT_MB = static_cast<int>(REFUSED_ABOVE_PIXELS * 4 / (1024 * 1024)) + 64;

// Qt's allocation limit is one process-wide value: raise it for this decode only and put the
// previous one back, also on failure. The lock keeps two decodes from restoring each other's
// limit out of order.
class AllocationLimit {
 public:
  explicit AllocationLimit(int megabytes)
      : lock_(mutex()), previous_(QImageReader::allocationLimit()) {
    if (previous_ != 0 && previous_ < megabytes) QImageReader::setAllocationLimit(megabytes);
  }
  ~AllocationLimit() { QImageReader::setAllocationLimit(previous_); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  std::lock_guard<std::mutex> lock_;
  int previous_;
};

[[noreturn]] void unusable(const std::string& why) {
  throw Error("not a usable image: " + why);
}

// Qt decodes a JPEG that stops short and fills the rest with grey. A whole one ends its scan
// data with an end-of-image marker; find it past the first start-of-scan (an embedded thumbnail
// in an APP segment before that has its own).
bool jpeg_is_complete(const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  const auto size = static_cast<size_t>(bytes.size());
  size_t pos = 2;  // past SOI
  while (pos + 4 <= size && data[pos] == 0xFF) {
    const unsigned char marker = data[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA) break;  // start of scan
    const size_t length = (static_cast<size_t>(data[pos + 2]) << 8) | data[pos + 3];
    pos += 2 + length;
  }
  for (size_t i = pos; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xD9) return true;
  }
  return false;
}

std::uint32_t little_endian(const unsigned char* data, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data[i];
  return value;
}

// Qt decodes a GIF whose first image stops short and paints the missing rows black. Walk the
// blocks up to the end of the first image's data; a whole file has them all.
bool gif_is_complete(const unsigned char* data, size_t size) {
  if (size < 13) return false;
  size_t pos = 13;
  if (data[10] & 0x80) pos += 3u << ((data[10] & 0x07) + 1);  // global colour table
  const auto skip_sub_blocks = [&] {
    while (pos < size) {
      const size_t length = data[pos++];
      if (length == 0) return true;
      pos += length;
    }
    return false;
  };
  while (pos < size) {
    const unsigned char block = data[pos++];
    if (block == 0x21) {  // extension: label, then sub-blocks
      ++pos;
      if (!skip_sub_blocks()) return false;
    } else if (block == 0x2C) {  // image: descriptor, local colour table, LZW size, data
      if (pos + 9 > size) return false;
      const unsigned char flags = data[pos + 8];
      pos += 9;
      if (flags & 0x80) pos += 3u << ((flags & 0x07) + 1);
      ++pos;
      return skip_sub_blocks();
    } else {
      return false;  // the trailer or garbage before any image
    }
  }
  return false;
}

// A BMP states where its pixels start; uncompressed rows have a known size, compressed ones a
// stated one. The file must hold all of them.
bool bmp_is_complete(const unsigned char* data, size_t size) {
  if (size < 26) return false;
  const std::uint64_t offset = little_endian(data + 10, 4);
  const std::uint32_t header = little_endian(data + 14, 4);
  if (header < 40) return offset < size;  // the old OS/2 header: at least some pixel data
  if (size < 54) return false;
  const auto width = static_cast<std::int32_t>(little_endian(data + 18, 4));
  const auto height = static_cast<std::int32_t>(little_endian(data + 22, 4));
  const std::uint32_t bits = little_endian(data + 28, 2);
  const std::uint32_t compression = little_endian(data + 30, 4);
  const std::uint64_t stated = little_endian(data + 34, 4);
  std::uint64_t pixels = stated;
  if (compression == 0 || compression == 3 || compression == 6) {  // RGB, bit fields
    const std::uint64_t row =
        ((static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(width))) * bits + 31) /
         32) *
        4;
    pixels = row * static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)));
  }
  return offset + pixels <= size;
}

// Formats that state their length: the file must be as long as it says.
bool is_complete(const QByteArray& format, const QByteArray& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
  const auto size = static_cast<size_t>(bytes.size());
  if (format == "jpeg") return jpeg_is_complete(bytes);
  if (format == "gif") return gif_is_complete(data, size);
  if (format == "bmp") return bmp_is_complete(data, size);
  if (format == "webp") return size >= 12 && little_endian(data + 4, 4) + 8ull <= size;
  if (format == "png") return bytes.contains("IEND");
  return true;
}

QImage decode_first_frame(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(false);  // orientation metadata is not applied
  if (!reader.canRead()) unusable("unrecognised or unsupported image format");
  const QSize size = reader.size();  // from the header, no pixels decoded yet
  if (size.isValid()) {
    const auto pixels =
        static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height());
    if (pixels > REFUSED_ABOVE_PIXELS) {
      unusable(std::to_string(size.width()) + " x " + std::to_string(size.height()) +
               " pixels is more than the limit of " + std::to_string(REFUSED_ABOVE_PIXELS));
    }
  }
  if (!is_complete(reader.format(), bytes)) unusable("the file is truncated");
  QImage image;
  if (size.isValid()) {
    const AllocationLimit limit(DECODE_LIMIT_MB);
    if (!reader.read(&image)) unusable(reader.errorString().toStdString());
  } else if (!reader.read(&image)) {
    // No size in the header: decode under Qt's own, lower allocation limit.
    unusable(reader.errorString().toStdString());
  }
  if (image.isNull()) unusable("no pixels");
  return image;
}

// A new image holding only the pixels: no text chunks, colour space or resolution carried over.
QImage pixels_only(const QImage& source, bool alpha) {
  const QImage converted =
      source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
  QImage clean(converted.size(), converted.format());
  if (clean.isNull()) unusable("out of memory");
  const auto row_bytes = static_cast<size_t>(converted.bytesPerLine());
  for (int y = 0; y < converted.height(); ++y) {
    std::memcpy(clean.scanLine(y), converted.constScanLine(y),
                std::min(row_bytes, static_cast<size_t>(clean.bytesPerLine())));
  }
  return clean;
}

QImage shrink(const QImage& image) {
  if (image.width() <= MAX_SIDE && image.height() <= MAX_SIDE) return image;
  // The longer side becomes MAX_SIDE; the shorter one keeps the ratio, rounded.
  const double factor = static_cast<double>(MAX_SIDE) / std::max(image.width(), image.height());
  const int width = std::max(1, static_cast<int>(std::lround(image.width() * factor)));
  const int height = std::max(1, static_cast<int>(std::lround(image.height() * factor)));
  return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::string encode_as(const QImage& image, const char* format, int quality) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  writer.setOptimizedWrite(true);
  if (!writer.write(image)) unusable(writer.errorString().toStdString());
  return std::string(out.constData(), static_cast<size_t>(out.size()));
}

}  // namespace

Encoded encode(const fs::path& src_path) {
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(src_path, ec);
  if (ec) throw Error("cannot read image: " + ec.message());
  if (bytes > MAX_IMAGE_BYTES) throw Error("image file is too large");
  const auto data = read_file(src_path);
  if (!data) throw Error("cannot read image: the file could not be read");
  if (data->size() > MAX_IMAGE_BYTES) throw Error("image file is too large");

  const QImage decoded =
      decode_first_frame(QByteArray(data->data(), static_cast<qsizetype>(data->size())));
  const bool alpha = decoded.hasAlphaChannel();
  const QImage clean = pixels_only(shrink(decoded), alpha);
  // PNG quality 0 asks for the strongest compression.
  if (alpha) return {encode_as(clean, "png", 0), ".png"};
  return {encode_as(clean, "jpeg", JPEG_QUALITY), ".jpg"};
}

fs::path process(const fs::path& src_path, const fs::path& dest_without_ext) {
  Encoded encoded = encode(src_path);
  fs::path dest = dest_without_ext;
  dest += encoded.extension;
  try {
    write_file_atomic(dest, encoded.bytes);
  } catch (const std::exception& e) {
    unusable(e.what());
  }
  return dest;
}

}  // namespace lirra::tile_image
