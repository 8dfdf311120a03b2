// The voice picker with the shipped preset clips. This program runs from a folder of its own,
// because the presets are looked up beside the running executable and this test adds and
// removes them there.

#include <gtest/gtest.h>

#include "core/app_test_support.h"
#include "core/lirra_app.h"
#include "library/voices.h"
#include "store/paths.h"
#include "store/settings.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::tone;

// The four preset clips beside the executable for the life of the object.
class ShippedPresets {
 public:
  ShippedPresets() {
    fs::create_directories(dir_);
    double hz = 150.0;
    for (const auto& preset : voices::PRESETS) {
      save_wav(dir_ / preset.file, tone(1.0, hz += 40.0).samples, 16000);
    }
  }
  ~ShippedPresets() {
    std::error_code ec;
    fs::remove_all(base_dir() / "assets", ec);
  }
  fs::path clip(const std::string& file) const { return dir_ / file; }

 private:
  fs::path dir_ = base_dir() / "assets" / "voices";
};

class AppPresets : public ::testing::Test, public AppFixture {};

TEST_F(AppPresets, PickerListsPresetsThenRandomThenClonesAndFallsBackWhenAClipIsMissing) {
  ShippedPresets presets;
  voices::add_voice("Ann", presets.clip("male1.ref.wav"));
  auto app = start_app();

  EXPECT_EQ(view.voice_entries, (std::vector<std::string>{"Male 1", "Male 2", "Female 1",
                                                          "Female 2", "Random", "Ann"}));
  EXPECT_EQ(view.voice, "Female 1");
  EXPECT_EQ(app->voice_ref(), voices::preset_ref("Female 1"));
  EXPECT_DOUBLE_EQ(app->_selected_voice_gain(), 1.0);

  // A stored choice wins over the default.
  settings::set("voice", "Male 2");
  app->_refresh_voices();
  EXPECT_EQ(view.voice, "Male 2");
  EXPECT_EQ(app->voice_ref(), voices::preset_ref("Male 2"));

  // The Test button's default voice is the default preset.
  app->_test_reward_action("voice:");
  ASSERT_TRUE(posts.run_until([&] { return !script->synth_calls().empty(); }));
  EXPECT_EQ(script->synth_calls()[0].second, voices::preset_ref("Female 1"));

  // A preset whose clip is gone leaves the picker; the default then falls to the first entry.
  fs::remove(presets.clip("female1.ref.wav"));
  settings::set("voice", "Female 1");
  view.voice = "Female 1";
  app->_refresh_voices();
  EXPECT_EQ(view.voice_entries,
            (std::vector<std::string>{"Male 1", "Male 2", "Female 2", "Random", "Ann"}));
  EXPECT_EQ(view.voice, "Male 1");
  EXPECT_EQ(settings::get_text("voice"), "Male 1");
  app->_test_reward_action("voice:");
  ASSERT_TRUE(posts.run_until([&] { return script->synth_calls().size() == 2; }));
  EXPECT_EQ(script->synth_calls()[1].second, voices::preset_ref("Male 1"));

  // The selected preset's clip vanishes after it was chosen.
  fs::remove(presets.clip("male1.ref.wav"));
  app->_speak_external("still here?", "chat", "viewer", "still here?");
  EXPECT_TRUE(wait_status(
      "Twitch: could not play: the voice's reference clip is missing (male1.ref.wav); choose the "
      "voice again or add it anew"));
}

}  // namespace
}  // namespace lirra
