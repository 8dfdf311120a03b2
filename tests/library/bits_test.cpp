/*
 * Exercises the bits alert store and the tile image pipeline. Store tests open a ScopedDataHome
 * before touching store_path() and check that ids keep rising past removals, that malformed stored
 * text reads leniently, that titles are trimmed or defaulted and that LIRRA_BITS_FILE moves the
 * store. The TileImages fixture saves Qt-generated images into a temp folder, runs
 * tile_image::process or encode on them and reads the results back to check size, format, dropped
 * metadata, refusal messages and the restored Qt allocation limit. The last test ties set_image,
 * clear_image and remove_alert to the files under images_dir().
 */
#include "library/bits.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include "base/error.h"
#include "base/files.h"
#include "library/tile_image.h"
#include "test_env.h"

namespace lirra::bits {
namespace {

using testing::ScopedDataHome;
using testing::ScopedEnv;

// ---- the store ----

TEST(BitsStore, IdsOnlyGrow) {
  ScopedDataHome home;
  // Ids start at 1 and are never reused: after both alerts are removed the third still gets 3, and
  // the stored next_id moves on to 4. remove_alert returns how many alerts it dropped.
  EXPECT_EQ(add_alert("One", "sound:Horn", 100).id, 1);
  EXPECT_EQ(add_alert("Two", "voice:", 50).id, 2);
  EXPECT_EQ(remove_alert(1), 1);
  EXPECT_EQ(remove_alert(2), 1);
  EXPECT_EQ(add_alert("Three", "media:Confetti", 25).id, 3);
  EXPECT_EQ(read_file(store_path()).value(), R"({
  "next_id": 4,
  "alerts": [
    {
      "id": 3,
      "title": "Three",
      "action": "media:Confetti",
      "bitsCost": 25,
      "enabled": true
    }
  ]
})");
}

TEST(BitsStore, ReadingTable) {
  ScopedDataHome home;
  // Each case overwrites the store and gives the next_id and alert count that must be read back
  // from it.
  const struct {
    const char* stored;
    long long next_id;
    size_t alerts;
  } cases[] = {
      {R"([{"id": 4}, {"id": 9}])", 10, 2},
      {R"({"next_id": 3, "alerts": [{"id": 7}]})", 8, 1},
      {R"({"next_id": 20, "alerts": [{"id": 7}]})", 20, 1},
      {R"({"next_id": "x", "alerts": "none"})", 1, 0},
      {R"("text")", 1, 0},
      {"{broken", 1, 0},
      {R"([{"title": "no id"}, 5, "x", {"id": "7"}, {"id": 2.5}, {"id": 6.0}])", 7, 4},
  };
  // Traced: a bare array gives next_id 10, one past the largest id 9; a stored next_id of 3 below
  // id 7 gives 8, while 20 above it is kept; wrong types or unparsable text give 1 and no alerts.
  // In the last case only the four objects are listed, and next_id 7 comes from id 6.0, so the
  // text id "7" is not counted.
  for (const auto& c : cases) {
    write_file_atomic(store_path(), c.stored);
    EXPECT_EQ(next_id(), c.next_id) << c.stored;
    EXPECT_EQ(list_alerts().size(), c.alerts) << c.stored;
  }
  // These lookups run against the last case's store, which the loop leaves in place.
  EXPECT_EQ(get_alert(6)->id, 6);  // a whole-number float id still matches
  EXPECT_FALSE(get_alert(7));      // text ids match nothing
  // The next alert takes id 7, the value next_id reported for that store.
  EXPECT_EQ(add_alert("", "sound:x", 10).id, 7);
}

TEST(BitsStore, TitlesAndUpdates) {
  ScopedDataHome home;
  // A blank title is replaced by "Alert " plus the new id.
  const BitsAlert alert = add_alert("   ", "sound:Horn", 100);
  EXPECT_EQ(alert.title, "Alert 1");
  // Only fields set on an AlertUpdate change; a title that trims to nothing is ignored, so the
  // title stays "Alert 1" and the action stays as added.
  AlertUpdate cost_only;
  cost_only.title = "  ";
  cost_only.bits_cost = 500;
  EXPECT_TRUE(update_alert(1, cost_only));
  auto stored = get_alert(1).value();
  EXPECT_EQ(stored.title, "Alert 1");
  EXPECT_EQ(stored.bits_cost, 500);
  EXPECT_EQ(stored.action, "sound:Horn");
  AlertUpdate rename;
  rename.title = " Boom ";
  rename.action = "voice:Anna";
  rename.enabled = false;
  EXPECT_TRUE(update_alert(1, rename));
  stored = get_alert(1).value();
  EXPECT_EQ(stored.title, "Boom");
  EXPECT_EQ(stored.action, "voice:Anna");
  EXPECT_FALSE(stored.enabled);
  // Updating an unknown id returns false and leaves the stored bytes exactly as they were.
  const std::string before = read_file(store_path()).value();
  EXPECT_FALSE(update_alert(42, rename));
  EXPECT_EQ(read_file(store_path()).value(), before);
}

TEST(BitsStore, Payloads) {
  const struct {
    const char* action;
    const char* type;
  } cases[] = {{"voice:", "tts"},           {"voice:Anna", "tts"}, {"sound:Horn", "sound"},
               {"media:Confetti", "sound"}, {"", "sound"},         {"Voice:x", "sound"}};
  // Only the exact lower-case prefix "voice:" selects tts; everything else, including an empty
  // action and "Voice:", counts as sound.
  for (const auto& c : cases) EXPECT_EQ(alert_type(c.action), c.type) << c.action;

  ScopedDataHome home;
  // An entry with only id and action gets defaults in the payload: empty title, bitsCost 100 and
  // enabled true; the action is replaced by alertType.
  write_file_atomic(store_path(), R"([{"id": 5, "action": "voice:"}])");
  EXPECT_EQ(push_payload().dump(),
            R"([{"id":5,"title":"","alertType":"tts","bitsCost":100,"enabled":true}])");
}

TEST(BitsStore, EnvironmentMovesTheStoreAndItsImages) {
  ScopedDataHome home;
  TempDir elsewhere;
  // With LIRRA_BITS_FILE set, the store goes to that path, images_dir() becomes a bits_images
  // folder beside it, and no bits_alerts.json appears in the data folder.
  const ScopedEnv env("LIRRA_BITS_FILE", (elsewhere.path() / "alerts.json").string());
  add_alert("x", "sound:y", 5);
  EXPECT_TRUE(fs::exists(elsewhere.path() / "alerts.json"));
  EXPECT_EQ(images_dir(), elsewhere.path() / "bits_images");
  EXPECT_FALSE(fs::exists(home.data_dir() / "bits_alerts.json"));
}

// ---- tile images ----

class TileImages : public ::testing::Test {
 protected:
  // A null format lets Qt choose the encoder from the file suffix; a failed save is reported but
  // the path is still returned.
  fs::path save(const QImage& image, const std::string& name, const char* format = nullptr) {
    const fs::path path = src_.path() / name;
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), format));
    return path;
  }
  // Channels come from the coordinates modulo 256. Only ARGB32 gets varying alpha, with column 0
  // fully transparent; other formats are opaque. Pixels are written as QRgb words, matching the
  // 32-bit formats the tests pass.
  static QImage gradient(int width, int height, QImage::Format format) {
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x) {
        line[x] =
            qRgba(x % 256, y % 256, (x + y) % 256, format == QImage::Format_ARGB32 ? x % 256 : 255);
      }
    }
    return image;
  }
  static QImage stored(const fs::path& path) {
    QImageReader reader(QString::fromStdString(path.string()));
    return reader.read();
  }
  // Returns the Error message from encode, or an empty string when it succeeds; other exception
  // types pass through.
  std::string error_of(const fs::path& path) {
    try {
      tile_image::encode(path);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  ScopedDataHome home_;
  TempDir src_;
};

// Traced: 4000 x 3000 shrinks to 512 x 384 and 100 x 1000 to 51 x 512 (51.2 becomes 51), so the
// longer side becomes 512; 300 x 200 stays as it is. Images with alpha stay PNG, opaque ones
// become JPEG even from a PNG source.
TEST_F(TileImages, ShrinkAndChooseTheFormat) {
  const struct {
    const char* what;
    fs::path source;
    const char* extension;
    int width;
    int height;
    bool alpha;
  } cases[] = {
      {"large photo", save(gradient(4000, 3000, QImage::Format_RGB32), "photo.jpg"), ".jpg", 512,
       384, false},
      {"transparent png", save(gradient(300, 200, QImage::Format_ARGB32), "logo.png"), ".png", 300,
       200, true},
      {"opaque png", save(gradient(300, 200, QImage::Format_RGB32), "flat.png"), ".jpg", 300, 200,
       false},
      {"tall transparent", save(gradient(100, 1000, QImage::Format_ARGB32), "tall.png"), ".png", 51,
       512, true},
  };
  fs::create_directories(src_.path() / "out");
  for (const auto& c : cases) {
    // The target has no extension; the returned path carries the one process chose.
    const fs::path out = tile_image::process(c.source, src_.path() / "out" / c.what);
    EXPECT_EQ(out.extension(), c.extension) << c.what;
    const QImage image = stored(out);
    EXPECT_EQ(image.width(), c.width) << c.what;
    EXPECT_EQ(image.height(), c.height) << c.what;
    EXPECT_EQ(image.hasAlphaChannel(), c.alpha) << c.what;
  }
}

// The encoded output must carry neither the PNG text chunks nor bytes appended after the image's
// end.
TEST_F(TileImages, NoMetadataIsCarriedOver) {
  QImage image = gradient(64, 64, QImage::Format_ARGB32);
  image.setText("Author", "someone@example.com");
  image.setText("Comment", "secret location");
  const fs::path source = save(image, "tagged.png");
  std::string bytes = read_file(source).value() + "TRAILING-DATA";
  write_file_atomic(source, bytes);
  const auto encoded = tile_image::encode(source);
  EXPECT_EQ(encoded.bytes.find("someone"), std::string::npos);
  EXPECT_EQ(encoded.bytes.find("secret"), std::string::npos);
  EXPECT_EQ(encoded.bytes.find("TRAILING"), std::string::npos);
}

// Two 1x1 frames without transparency: red, then blue.
std::string two_frame_gif() {
  using namespace std::string_literals;
  const std::string frame_control = "!\xf9\x04\x00\x0a\x00\x00\x00"s;
  const std::string descriptor = ",\x00\x00\x00\x00\x01\x00\x01\x00\x00"s;
  return "GIF89a\x01\x00\x01\x00\x80\x00\x00"s + "\xff\x00\x00\x00\x00\xff"s + frame_control +
         descriptor + "\x02\x02\x44\x01\x00"s +                  // index 0
         frame_control + descriptor + "\x02\x02\x4c\x01\x00"s +  // index 1
         ";";
}

TEST_F(TileImages, AnimatedGifKeepsItsFirstFrame) {
  write_file_atomic(src_.path() / "anim.gif", two_frame_gif());
  QImageReader reader(QString::fromStdString((src_.path() / "anim.gif").string()));
  ASSERT_EQ(reader.imageCount(), 2);
  const auto encoded = tile_image::encode(src_.path() / "anim.gif");
  EXPECT_EQ(encoded.extension, ".jpg");  // a palette without a transparent colour
  QImage out;
  ASSERT_TRUE(out.loadFromData(QByteArray(encoded.bytes.data(), encoded.bytes.size())));
  ASSERT_EQ(out.size(), QSize(1, 1));
  const QColor pixel = out.pixelColor(0, 0);
  // JPEG is lossy, so the first frame's red is checked with margins rather than exact values.
  EXPECT_GT(pixel.red(), 200);
  EXPECT_LT(pixel.blue(), 60);
}

TEST_F(TileImages, WebpSourcesAreRead) {
  // The gradient carries alpha, so the result is PNG, and 800 x 600 shrinks to 512 x 384.
  if (!QImageWriter::supportedImageFormats().contains("webp")) GTEST_SKIP() << "no WebP plugin";
  const fs::path source = src_.path() / "tile.webp";
  ASSERT_TRUE(gradient(800, 600, QImage::Format_ARGB32)
                  .save(QString::fromStdString(source.string()), "webp", 100));
  const auto encoded = tile_image::encode(source);
  EXPECT_EQ(encoded.extension, ".png");
  QImage out;
  ASSERT_TRUE(out.loadFromData(QByteArray(encoded.bytes.data(), encoded.bytes.size())));
  EXPECT_EQ(out.size(), QSize(512, 384));
}

// Bitwise CRC-32 as PNG chunks use it: start from all ones, fold in each byte over eight shifts,
// invert at the end. The mask 0u - (crc & 1u) is all ones when the low bit is set and zero
// otherwise, so the constant is XORed in without a branch.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    crc ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A real PNG whose header claims another size (the IHDR checksum fixed up).
std::string png_claiming(const std::string& png, std::uint32_t width, std::uint32_t height) {
  std::string out = png;
  // Width and height are big-endian at bytes 16 to 23, after the 8-byte signature and the IHDR
  // length and type.
  for (int i = 0; i < 4; ++i) {
    out[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    out[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  // The IHDR checksum covers its type and 13 data bytes, 17 bytes from offset 12, and sits at
  // bytes 29 to 32; rewriting it keeps the chunk valid so only the claimed size is wrong.
  const std::uint32_t crc = crc32(out.substr(12, 17));
  for (int i = 0; i < 4; ++i) out[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return out;
}

TEST_F(TileImages, RefusesUnusableFiles) {
  // Recorded so the test can check at the end that encode restores Qt's global limit after each
  // refusal.
  const int limit_before = QImageReader::allocationLimit();
  const std::string png =
      read_file(save(gradient(8, 8, QImage::Format_RGB32), "small.png")).value();
  write_file_atomic(src_.path() / "notes.png", "just some text, not a picture\n");
  // 9000 x 9000 is 81,000,000 pixels, above the 80,000,000 limit, so the header alone is refused.
  write_file_atomic(src_.path() / "bomb.png", png_claiming(png, 9000, 9000));
  write_file_atomic(src_.path() / "cut.png", png.substr(0, 40));
  const std::string jpg =
      read_file(save(gradient(400, 300, QImage::Format_RGB32), "whole.jpg")).value();
  write_file_atomic(src_.path() / "cut.jpg", jpg.substr(0, jpg.size() / 2));
  write_file_atomic(src_.path() / "cut.gif", two_frame_gif().substr(0, 40));
  const std::string bmp =
      read_file(save(gradient(64, 64, QImage::Format_RGB32), "whole.bmp")).value();
  write_file_atomic(src_.path() / "cut.bmp", bmp.substr(0, bmp.size() / 2));
  write_file_atomic(src_.path() / "huge.png", "");
  // The size check wins here: a 30,000,000-byte file is refused as too large before its content is
  // judged.
  fs::resize_file(src_.path() / "huge.png", 30'000'000);

  // rfind(prefix, 0) == 0 checks only that the message starts with the prefix.
  EXPECT_EQ(error_of(src_.path() / "notes.png").rfind("not a usable image: ", 0), 0u);
  EXPECT_EQ(error_of(src_.path() / "bomb.png"),
            "not a usable image: 9000 x 9000 pixels is more than the limit of 80000000");
  EXPECT_EQ(error_of(src_.path() / "cut.png").rfind("not a usable image: ", 0), 0u);
  for (const char* cut : {"cut.jpg", "cut.gif", "cut.bmp"}) {
    EXPECT_EQ(error_of(src_.path() / cut), "not a usable image: the file is truncated") << cut;
  }
  EXPECT_EQ(error_of(src_.path() / "huge.png"), "image file is too large");
  EXPECT_EQ(error_of(src_.path() / "missing.png").rfind("cannot read image: ", 0), 0u);
  // The global allocation limit is back where it was.
  EXPECT_EQ(QImageReader::allocationLimit(), limit_before);
}

// 80 megapixels decode to 320 MB, above Qt's default allocation limit; the limit is raised for
// that one decode.
TEST_F(TileImages, AcceptsEightyMegapixels) {
  // Qt's limit is in megabytes; it must start below 320 so the decode can only pass if encode
  // raises it.
  const int limit_before = QImageReader::allocationLimit();
  ASSERT_LT(limit_before, 320);
  fs::path source;
  {
    // 10000 x 8000 is exactly 80,000,000 pixels, at the limit and so allowed. The image lives only
    // in this block, so its memory is freed before encode decodes the file.
    QImage image(10000, 8000, QImage::Format_RGB888);
    image.fill(QColor(200, 40, 90));
    source = save(image, "wide.jpg");
  }
  const auto encoded = tile_image::encode(source);
  EXPECT_EQ(encoded.extension, ".jpg");
  QImage out;
  ASSERT_TRUE(out.loadFromData(QByteArray(encoded.bytes.data(), encoded.bytes.size())));
  // 8000 x 512 / 10000 is 409.6, stored as 410 rows.
  EXPECT_EQ(out.size(), QSize(512, 410));
  EXPECT_EQ(QImageReader::allocationLimit(), limit_before);
}

TEST_F(TileImages, AlertImagesReplaceVersionAndClear) {
  // set_image on an id with no alert returns an empty result.
  EXPECT_FALSE(set_image(1, save(gradient(20, 20, QImage::Format_ARGB32), "a.png")));
  add_alert("Tile", "sound:Horn", 100);
  const fs::path png = set_image(1, save(gradient(20, 20, QImage::Format_ARGB32), "a.png")).value();
  // The image is stored as alert_<id> plus the chosen extension, and each change bumps
  // image_version, starting at 1.
  EXPECT_EQ(png, images_dir() / "alert_1.png");
  EXPECT_EQ(image_version(1), 1);
  EXPECT_EQ(image_bytes(1)->content_type, "image/png");

  // An opaque replacement becomes JPEG, and the old PNG file is deleted.
  const fs::path jpg = set_image(1, save(gradient(20, 20, QImage::Format_RGB32), "b.png")).value();
  EXPECT_EQ(jpg, images_dir() / "alert_1.jpg");
  EXPECT_FALSE(fs::exists(png));
  EXPECT_EQ(image_version(1), 2);
  EXPECT_EQ(image_bytes(1)->content_type, "image/jpeg");
  EXPECT_EQ(image_path(1), jpg);

  // A failed image leaves the alert and its old image untouched.
  write_file_atomic(src_.path() / "bad.png", "nope");
  EXPECT_THROW(set_image(1, src_.path() / "bad.png"), Error);
  EXPECT_EQ(image_path(1), jpg);
  EXPECT_EQ(image_version(1), 2);

  // A vanished file makes image_path and image_bytes read as no image.
  fs::remove(jpg);  // deleted behind the application's back
  EXPECT_FALSE(image_path(1));
  EXPECT_FALSE(image_bytes(1));

  // Clearing bumps the version once; a second clear finds nothing, returns false and leaves it at
  // 3. An unknown id has version 0.
  EXPECT_TRUE(clear_image(1));
  EXPECT_EQ(image_version(1), 3);
  EXPECT_FALSE(get_alert(1)->image);
  EXPECT_FALSE(clear_image(1));
  EXPECT_EQ(image_version(1), 3);
  EXPECT_EQ(image_version(99), 0);

  // Removing the alert also deletes its image file.
  set_image(1, save(gradient(20, 20, QImage::Format_ARGB32), "c.png"));
  remove_alert(1);
  EXPECT_FALSE(fs::exists(images_dir() / "alert_1.png"));
}

}  // namespace
}  // namespace lirra::bits
