#include <gtest/gtest.h>

#include "base/files.h"
#include "library/manifest.h"
#include "library/voices.h"
#include "store/paths.h"
#include "test_env.h"

namespace lirra::voices {
namespace {

// This program runs from a folder of its own, so its application folder's assets/voices can be
// filled here without touching other tests. One test: its steps depend on each other.
TEST(VoicePresets, FollowTheShippedClips) {
  testing::ScopedDataHome home;
  const fs::path assets = base_dir() / "assets" / "voices";
  fs::remove_all(assets);
  EXPECT_TRUE(preset_names().empty());
  EXPECT_FALSE(default_preset_ref());
  EXPECT_FALSE(preset_ref("Female 1"));

  fs::create_directories(assets);
  write_file_atomic(assets / "male2.ref.wav", "RIFF");
  write_file_atomic(assets / "female2.ref.wav", "RIFF");
  EXPECT_EQ(preset_names(), (std::vector<std::string>{"Male 2", "Female 2"}));
  EXPECT_EQ(default_preset_ref(), assets / "male2.ref.wav");  // the first present one

  write_file_atomic(assets / "female1.ref.wav", "RIFF");
  EXPECT_EQ(default_preset_ref(), assets / "female1.ref.wav");
  EXPECT_EQ(preset_ref("Female 2"), assets / "female2.ref.wav");
  EXPECT_FALSE(preset_ref("Robot"));
  EXPECT_FALSE(preset_ref("female 2"));  // names are exact

  // The preset transcript, with no manifest entry, also through a relative path.
  EXPECT_EQ(voice_transcript(assets / "female2.ref.wav"), PRESET_TRANSCRIPT);
  const fs::path relative = fs::relative(assets / "male2.ref.wav", fs::current_path());
  EXPECT_EQ(preset_transcript(relative), PRESET_TRANSCRIPT);
  EXPECT_FALSE(preset_transcript(assets / "male1.ref.wav"));  // absent preset
  EXPECT_FALSE(preset_transcript(""));

  // A clone named like a preset is still a clone: ref_for never returns a preset.
  write_file_atomic(voices_dir() / "Female_1.ref.wav", "RIFF");
  library::write_manifest(manifest_path(),
                          Json::parse(R"([{"name": "Female 1", "ref": "Female_1.ref.wav"}])"));
  EXPECT_EQ(ref_for("Female 1"), voices_dir() / "Female_1.ref.wav");
  EXPECT_FALSE(ref_for("Female 2"));
  fs::remove_all(assets);
}

}  // namespace
}  // namespace lirra::voices
