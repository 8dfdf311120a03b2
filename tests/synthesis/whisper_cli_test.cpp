// Our whisper-cli on real speech: a clip that espeak-ng says is transcribed through the app's
// 16 kHz conversion, and the backfill stores the transcript on a clone that had none.

#include <gtest/gtest.h>

#include "audio/wav.h"
#include "base/files.h"
#include "base/text.h"
#include "built_app.h"
#include "library/voices.h"
#include "render.h"
#include "synthesis/asr.h"
#include "test_env.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

constexpr const char* SPOKEN = "hello world, this is a test";

class WhisperCli : public ::testing::Test {
 protected:
  // What a user's clip would be: clear US English speech, recorded at 48 kHz.
  fs::path spoken_clip() {
    const voxcpm::VoiceSpec clear{.language = "en-us", .variant = "klatt3", .rate = 160};
    return save_wav(dir_.path() / "spoken.wav", voxcpm::render_line(SPOKEN, clear),
                    voxcpm::OUTPUT_RATE);
  }

  static void expect_heard(const std::string& transcript) {
    const std::string lower = to_lower(transcript);
    EXPECT_NE(lower.find("hello"), std::string::npos) << transcript;
    EXPECT_NE(lower.find("test"), std::string::npos) << transcript;
  }

  TempDir dir_;
  testing::ScopedDataHome home_;
  ScopedEnv bin_{"LIRRA_WHISPER_BIN", testing::whisper_cli_path().string()};
  ScopedEnv model_{"LIRRA_WHISPER_MODEL", testing::local_whisper_model().string()};
};

TEST_F(WhisperCli, TranscribesSpokenEnglish) {
  const auto heard = asr::transcribe(spoken_clip(), "en");
  ASSERT_TRUE(heard.has_value());
  expect_heard(*heard);
}

TEST_F(WhisperCli, BackfillStoresWhatTheCloneSays) {
  voices::add_voice("Speaker", spoken_clip());
  ASSERT_EQ(voices::list_voices().at(0).transcript, "");

  EXPECT_EQ(voices::backfill_transcripts(), 1);
  const std::string stored = voices::list_voices().at(0).transcript;
  expect_heard(stored);
  EXPECT_EQ(voices::voice_transcript(*voices::ref_for("Speaker")), stored);
}

}  // namespace
}  // namespace lirra
