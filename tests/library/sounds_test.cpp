#include "library/sounds.h"

#include <gtest/gtest.h>

#include "audio/decode.h"
#include "audio_fixtures.h"
#include "base/error.h"
#include "base/files.h"
#include "library/manifest.h"
#include "store/settings.h"
#include "test_env.h"

namespace lirra::sounds {
namespace {

using namespace lirra::testing;

class SoundLibrary : public ::testing::Test {
 protected:
  fs::path tone(const std::string& name, double seconds = 0.5, int rate = 48000) {
    return write_tone(src_.path() / name, seconds, rate, 0.02f);
  }
  Json manifest() { return library::read_array(manifest_path()); }

  ScopedDataHome home_;
  TempDir src_;
};

TEST_F(SoundLibrary, StemsAndReplacement) {
  EXPECT_EQ(add_sound("Air horn!", tone("a.mp3"))["file"], "Air_horn.wav");
  EXPECT_EQ(add_sound("Air horn?", tone("b.wav"))["file"], "Air_horn_1.wav");
  EXPECT_EQ(add_sound("Air horn!", tone("c.ogg.wav"))["file"], "Air_horn.wav");
  EXPECT_EQ(add_sound("???", tone("d.wav"))["file"], "sound.wav");
  EXPECT_EQ(read_file(manifest_path()).value(), R"([
  {
    "name": "Air horn?",
    "file": "Air_horn_1.wav"
  },
  {
    "name": "Air horn!",
    "file": "Air_horn.wav"
  },
  {
    "name": "???",
    "file": "sound.wav"
  }
])");
}

TEST_F(SoundLibrary, StoredCopyIsNormalisedAndWhole) {
  add_sound("Long", tone("long.wav", 14.0, 22050));
  const AudioClip clip = load_mono(path_for("Long").value());
  EXPECT_EQ(clip.sample_rate, 22050);
  EXPECT_EQ(clip.samples.size(), 14u * 22050u);  // never trimmed
  EXPECT_NEAR(rms(clip.samples), 0.12, 0.002);
}

TEST_F(SoundLibrary, UndecodableClipAddsNothing) {
  add_sound("Keep", tone("k.wav"));
  write_file_atomic(src_.path() / "notes.wav", "plain text");
  EXPECT_THROW(add_sound("Bad", src_.path() / "notes.wav"), Error);
  EXPECT_EQ(manifest().size(), 1u);
  EXPECT_FALSE(fs::exists(sounds_dir() / "Bad.wav"));
}

TEST_F(SoundLibrary, VolumesAndVanishedFiles) {
  write_file_atomic(sounds_dir() / "a.wav", "RIFF");
  write_file_atomic(sounds_dir() / "b.wav", "RIFF");
  library::write_manifest(manifest_path(), Json::parse(R"([
    {"name": "Hot", "file": "a.wav", "volume": 2.5},
    {"name": "Text", "file": "b.wav", "volume": "quiet"},
    {"name": "Gone", "file": "gone.wav", "volume": 0.25},
    {"file": "b.wav"},
    {"name": "NoFile"}
  ])"));
  const auto sounds = list_sounds();
  ASSERT_EQ(sounds.size(), 3u);
  EXPECT_EQ(sounds[0].volume, 2.0);
  EXPECT_EQ(sounds[1].volume, 1.0);
  EXPECT_EQ(sounds[2].name, "b.wav");
  EXPECT_FALSE(path_for("Gone"));
  EXPECT_EQ(volume_for("Gone"), 0.25);

  const std::string before = read_file(manifest_path()).value();
  EXPECT_FALSE(set_volume("Nobody", 0.5));
  EXPECT_EQ(read_file(manifest_path()).value(), before);
  EXPECT_TRUE(set_volume("Hot", -3));
  EXPECT_EQ(volume_for("Hot"), 0.0);
}

TEST_F(SoundLibrary, NotificationSoundFollowsTheLibrary) {
  EXPECT_EQ(notify_setting_key("cheer"), "twitch_notify_sound_cheer");
  EXPECT_FALSE(notify_sound_for("cheer"));
  add_sound("Ding", tone("ding.wav"));
  set_volume("Ding", 0.5);
  settings::set(notify_setting_key("cheer"), "Ding");
  const auto sound = notify_sound_for("cheer").value();
  EXPECT_EQ(sound.name, "Ding");
  EXPECT_EQ(sound.path, sounds_dir() / "Ding.wav");
  EXPECT_EQ(sound.volume, 0.5);
  EXPECT_EQ(remove_sound("Ding"), 1);
  EXPECT_FALSE(fs::exists(sounds_dir() / "Ding.wav"));
  EXPECT_FALSE(notify_sound_for("cheer"));
}

// find gives what path_for and volume_for give, from one read.
TEST_F(SoundLibrary, FindAgreesWithPathAndVolume) {
  write_file_atomic(sounds_dir() / "a.wav", "RIFF");
  write_file_atomic(sounds_dir() / "b.wav", "RIFF");
  library::write_manifest(manifest_path(), Json::parse(R"([
    {"name": "Twice", "file": "gone.wav", "volume": 0.25},
    {"name": "Twice", "file": "a.wav", "volume": 1.5},
    {"file": "b.wav", "volume": 0.5},
    {"name": "Gone", "file": "gone.wav"}
  ])"));
  for (const std::string name : {"Twice", "b.wav", "Gone", "Nobody"}) {
    const auto found = find(name);
    EXPECT_EQ(found.has_value(), path_for(name).has_value()) << name;
    if (!found) continue;
    EXPECT_EQ(found->name, name);
    EXPECT_EQ(found->path, path_for(name));
    EXPECT_EQ(found->volume, volume_for(name)) << name;
  }
  EXPECT_EQ(find("Twice")->volume, 0.25);
}

TEST_F(SoundLibrary, RemoveAlwaysWrites) {
  write_file_atomic(manifest_path(), "{\"not\": \"a list\"}");
  EXPECT_EQ(remove_sound("x"), 0);
  EXPECT_EQ(read_file(manifest_path()).value(), "[]");
}

}  // namespace
}  // namespace lirra::sounds
