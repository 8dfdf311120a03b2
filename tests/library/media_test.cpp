#include "library/media.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "library/manifest.h"
#include "media_fixtures.h"
#include "store/settings.h"
#include "test_env.h"

namespace lirra::media {
namespace {

using namespace lirra::testing;

class MediaLibrary : public ::testing::Test {
 protected:
  fs::path source(const std::string& name, const std::string& bytes = "GIF89a....") {
    const fs::path path = src_.path() / name;
    write_file_atomic(path, bytes);
    return path;
  }
  fs::path sparse_source(const std::string& name, std::uintmax_t size) {
    const fs::path path = src_.path() / name;
    write_file_atomic(path, "");
    fs::resize_file(path, size);
    return path;
  }
  Json manifest() { return library::read_array(manifest_path()); }
  std::string error_of(const std::string& name, const fs::path& path) {
    try {
      add_media(name, path);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  ScopedDataHome home_;
  TempDir src_;
};

TEST_F(MediaLibrary, RefusesBadFilesAndChangesNothing) {
  add_media("Keep", source("keep.gif"));
  const std::string before = read_file(manifest_path()).value();
  struct Case {
    fs::path path;
    std::string message;
  } cases[] = {
      {source("clip.mov"), "unsupported media type '.mov' -- use a gif/apng/webp/png or mp4/webm"},
      {source("README"), "unsupported media type '?' -- use a gif/apng/webp/png or mp4/webm"},
      {source("notes.txt"), "unsupported media type '.txt' -- use a gif/apng/webp/png or mp4/webm"},
      {sparse_source("huge.mp4", 60'000'000), "media file is too large"},
      {sparse_source("edge.webm", MAX_MEDIA_BYTES + 1), "media file is too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of("Keep", c.path), c.message) << c.path;
  EXPECT_EQ(error_of("Keep", src_.path() / "missing.gif").rfind("cannot read media: ", 0), 0u);
  EXPECT_EQ(read_file(manifest_path()).value(), before);
  EXPECT_TRUE(fs::exists(media_dir() / "Keep.gif"));
}

TEST_F(MediaLibrary, AcceptsA40MBVideoWithUpperCaseExtension) {
  const Json row = add_media("Big", sparse_source("Clip.MP4", 40'000'000));
  EXPECT_EQ(row["file"], "Big.mp4");
  EXPECT_EQ(fs::file_size(media_dir() / "Big.mp4"), 40'000'000u);
  const auto entry = get_media("Big").value();
  EXPECT_EQ(entry.kind, "video");
  EXPECT_EQ(entry.duration, 0.0);  // automatic for a video
  EXPECT_EQ(entry.natural, 0.0);   // zeros: no header to read
}

TEST_F(MediaLibrary, NewRowsHaveTheStoredLayout) {
  add_media("Wave", source("w.gif"));
  add_media("Clip", source("c.webm", webm(duration8(12345.6))));
  EXPECT_EQ(read_file(manifest_path()).value(),
            R"([
  {
    "name": "Wave",
    "file": "Wave.gif",
    "natural": 0.0,
    "sound": "",
    "position": "center",
    "size": 40,
    "duration": 5.0
  },
  {
    "name": "Clip",
    "file": "Clip.webm",
    "natural": 12.346,
    "sound": "",
    "position": "center",
    "size": 40,
    "duration": 0.0
  }
])");
}

TEST_F(MediaLibrary, StemsAreSafeAndUnique) {
  EXPECT_EQ(add_media("Air horn!", source("a.gif"))["file"], "Air_horn.gif");
  EXPECT_EQ(add_media("Air horn?", source("b.gif"))["file"], "Air_horn_1.gif");
  EXPECT_EQ(add_media("Air horn!", source("c.gif"))["file"], "Air_horn.gif");
  EXPECT_EQ(add_media("!!!", source("d.png"))["file"], "media.png");
  EXPECT_EQ(add_media("Air horn!", source("e.webp"))["file"], "Air_horn.webp");
  EXPECT_FALSE(fs::exists(media_dir() / "Air_horn.gif"));
  EXPECT_EQ(list_media().size(), 3u);
}

TEST_F(MediaLibrary, ReplacingTheFileKeepsTheAlertsSettings) {
  add_media("Party", source("p.gif"));
  EXPECT_TRUE(set_position("Party", "top-left"));
  EXPECT_TRUE(set_size("Party", 25));
  EXPECT_TRUE(set_sound("Party", "Horn"));
  EXPECT_TRUE(set_duration("Party", 8));
  add_media("Party", source("p.mp4", ftyp() + box("moov", mvhd_v0(1000, 4000))));
  const auto entry = get_media("Party").value();
  EXPECT_EQ(entry.position, "top-left");
  EXPECT_EQ(entry.size, 25);
  EXPECT_EQ(entry.sound, "Horn");
  EXPECT_EQ(entry.duration, 8.0);
  EXPECT_EQ(entry.natural, 4.0);
  EXPECT_EQ(entry.kind, "video");
  EXPECT_EQ(entry.path.filename(), "Party.mp4");
  EXPECT_FALSE(fs::exists(media_dir() / "Party.gif"));
  EXPECT_EQ(manifest().size(), 1u);
}

TEST_F(MediaLibrary, SizeAndDurationClamps) {
  add_media("A", source("a.gif"));
  const struct {
    Json given;
    int size;
  } sizes[] = {{"33.5", 34}, {2.5, 5}, {150, 100}, {"big", 40}, {32.5, 32}, {nullptr, 40}};
  for (const auto& c : sizes) {
    set_size("A", c.given);
    EXPECT_EQ(manifest()[0]["size"], c.size) << c.given.dump();
  }
  const struct {
    Json given;
    double duration;
  } durations[] = {{-3, 0.0}, {0.2, 0.5}, {90, 60.0}, {7.257, 7.26}, {"2.5", 2.5}, {"soon", 5.0}};
  for (const auto& c : durations) {
    set_duration("A", c.given);
    EXPECT_DOUBLE_EQ(manifest()[0]["duration"].get<double>(), c.duration) << c.given.dump();
  }
  set_position("A", "Bottom-Right");
  EXPECT_EQ(manifest()[0]["position"], "bottom-right");
  set_position("A", "sideways");
  EXPECT_EQ(manifest()[0]["position"], "center");
}

TEST_F(MediaLibrary, HandEditedRowsAreCleanedOnRead) {
  write_file_atomic(media_dir() / "x.gif", "GIF89a");
  write_file_atomic(media_dir() / "y.png", "png");
  library::write_manifest(manifest_path(), Json::parse(R"([
    {"file": "x.gif", "position": "TOP-RIGHT", "size": "big", "duration": "x", "sound": null,
     "natural": "abc"},
    {"name": "Gone", "file": "missing.gif"},
    7,
    {"name": "Y", "file": "y.png", "position": 3, "size": 1e9, "duration": -1, "sound": 12}
  ])"));
  const auto entries = list_media();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "x.gif");
  EXPECT_EQ(entries[0].position, "top-right");
  EXPECT_EQ(entries[0].size, 40);
  EXPECT_EQ(entries[0].duration, 5.0);
  EXPECT_EQ(entries[0].sound, "");
  EXPECT_EQ(entries[0].natural, 0.0);
  EXPECT_EQ(entries[1].position, "center");
  EXPECT_EQ(entries[1].size, 100);
  EXPECT_EQ(entries[1].duration, 0.0);
  EXPECT_EQ(entries[1].sound, "12");
  EXPECT_EQ(entries[1].kind, "image");
  EXPECT_FALSE(get_media("Gone"));
  EXPECT_FALSE(path_for("Gone"));
}

TEST_F(MediaLibrary, MissingLengthsAreProbedOnceAndStored) {
  write_file_atomic(media_dir() / "good.mp4", ftyp() + box("moov", mvhd_v0(1000, 2500)));
  write_file_atomic(media_dir() / "bad.webm", "not a webm");
  library::write_manifest(manifest_path(), Json::parse(R"([
    {"name": "Good", "file": "good.mp4"}, {"name": "Bad", "file": "bad.webm"},
    {"name": "Pic", "file": "pic.gif"}])"));
  write_file_atomic(media_dir() / "pic.gif", "GIF89a");
  const auto first = list_media();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].natural, 2.5);
  EXPECT_EQ(first[1].natural, 0.0);
  const Json stored = manifest();
  EXPECT_EQ(stored[0]["natural"], 2.5);
  EXPECT_EQ(stored[1]["natural"], 0.0);         // kept so the file is not opened on every listing
  EXPECT_FALSE(stored[2].contains("natural"));  // images are never probed

  write_file_atomic(media_dir() / "bad.webm", webm(duration8(9000.0)));
  EXPECT_EQ(get_media("Bad")->natural, 0.0);  // not probed again
}

TEST_F(MediaLibrary, SettersOfAnUnknownNameWriteNothing) {
  add_media("A", source("a.gif"));
  const auto before = read_file(manifest_path()).value();
  const auto mtime = fs::last_write_time(manifest_path());
  EXPECT_FALSE(set_sound("B", "x"));
  EXPECT_FALSE(set_position("B", "center"));
  EXPECT_FALSE(set_size("B", 10));
  EXPECT_FALSE(set_duration("B", 10));
  EXPECT_EQ(read_file(manifest_path()).value(), before);
  EXPECT_EQ(fs::last_write_time(manifest_path()), mtime);
}

TEST_F(MediaLibrary, RemoveDeletesTheFileAndAlwaysWrites) {
  add_media("A", source("a.gif"));
  EXPECT_EQ(remove_media("A"), 1);
  EXPECT_FALSE(fs::exists(media_dir() / "A.gif"));
  EXPECT_EQ(read_file(manifest_path()).value(), "[]");
  write_file_atomic(manifest_path(), "{broken");
  EXPECT_EQ(remove_media("nobody"), 0);
  EXPECT_EQ(read_file(manifest_path()).value(), "[]");  // a broken file is replaced
}

TEST_F(MediaLibrary, AlertPerEventKindFollowsTheLibrary) {
  EXPECT_EQ(alert_setting_key("cheer"), "twitch_alert_media_cheer");
  EXPECT_EQ(alert_name_for("cheer"), "");
  add_media("Confetti", source("c.gif"));
  settings::set(alert_setting_key("cheer"), "Confetti");
  EXPECT_EQ(alert_name_for("cheer"), "Confetti");
  remove_media("Confetti");
  EXPECT_EQ(alert_name_for("cheer"), "");
}

TEST_F(MediaLibrary, AlertEntryPerEventKind) {
  EXPECT_FALSE(alert_for("raid"));
  add_media("Confetti", source("c.gif"));
  set_size("Confetti", 25);
  settings::set(alert_setting_key("raid"), "Confetti");
  const auto entry = alert_for("raid").value();
  EXPECT_EQ(entry.name, "Confetti");
  EXPECT_EQ(entry.size, 25);
  EXPECT_EQ(entry.path, media_dir() / "Confetti.gif");
  settings::set(alert_setting_key("raid"), "Gone");
  EXPECT_FALSE(alert_for("raid"));
}

TEST_F(MediaLibrary, MalformedManifestListsNothingAndIsReplaced) {
  write_file_atomic(manifest_path(), R"({"name": "not a list"})");
  EXPECT_TRUE(list_media().empty());
  add_media("A", source("a.gif"));
  EXPECT_EQ(manifest().size(), 1u);
}

// The UI thread changes alerts while the event and speech threads list them (and so fill in
// video lengths): no change may be lost.
TEST_F(MediaLibrary, ConcurrentChangesAndListingsLoseNothing) {
  const std::string video = ftyp() + box("moov", mvhd_v0(1000, 3000));
  Json rows = Json::array();
  constexpr int COUNT = 30;
  for (int i = 0; i < COUNT; ++i) {
    const std::string file = "v" + std::to_string(i) + ".mp4";
    write_file_atomic(media_dir() / file, video);
    rows.push_back({{"name", "V" + std::to_string(i)},
                    {"file", file},
                    {"sound", ""},
                    {"position", "center"},
                    {"size", 40},
                    {"duration", 0.0}});
  }
  library::write_manifest(manifest_path(), rows);

  std::thread sizes([] {
    for (int i = 0; i < COUNT; ++i) set_size("V" + std::to_string(i), 10 + i);
  });
  std::thread positions([] {
    for (int i = 0; i < COUNT; ++i) set_position("V" + std::to_string(i), "top-left");
  });
  std::thread listing([] {
    for (int i = 0; i < 60; ++i) list_media();
  });
  std::thread adding([this] {
    for (int i = 0; i < 10; ++i)
      add_media("New" + std::to_string(i), source("n" + std::to_string(i) + ".gif"));
  });
  for (std::thread* t : {&sizes, &positions, &listing, &adding}) t->join();

  const auto entries = list_media();
  ASSERT_EQ(entries.size(), static_cast<size_t>(COUNT + 10));
  for (int i = 0; i < COUNT; ++i) {
    EXPECT_EQ(entries[i].size, 10 + i) << i;
    EXPECT_EQ(entries[i].position, "top-left") << i;
    EXPECT_EQ(entries[i].natural, 3.0) << i;
  }
}

}  // namespace
}  // namespace lirra::media
