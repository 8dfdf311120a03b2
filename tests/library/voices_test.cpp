#include "library/voices.h"

#include <gtest/gtest.h>

#include <thread>

#include "audio/decode.h"
#include "audio_fixtures.h"
#include "base/error.h"
#include "base/files.h"
#include "library/manifest.h"
#include "test_env.h"

namespace lirra::voices {
namespace {

using namespace lirra::testing;

class VoiceLibrary : public ::testing::Test {
 protected:
  fs::path tone(const std::string& name, double seconds = 1.0, int rate = 44100) {
    return write_tone(src_.path() / name, seconds, rate);
  }
  Json manifest() { return library::read_array(manifest_path()); }
  void write(const std::string& text) {
    library::write_manifest(manifest_path(), Json::parse(text));
  }
  void touch(const std::string& file) { write_file_atomic(voices_dir() / file, "RIFF"); }

  ScopedDataHome home_;
  TempDir src_;
  // No speech recognition unless a test brings one.
  ScopedEnv whisper_{"LIRRA_WHISPER_BIN", std::string("/nonexistent/whisper-cli")};
};

TEST_F(VoiceLibrary, StemsCopiesAndReplacement) {
  add_voice("My Voice!", tone("clip.mp3"));
  EXPECT_TRUE(fs::exists(voices_dir() / "My_Voice.orig.mp3"));
  EXPECT_TRUE(fs::exists(voices_dir() / "My_Voice.ref.wav"));
  EXPECT_EQ(read_file(voices_dir() / "My_Voice.orig.mp3"), read_file(src_.path() / "clip.mp3"));

  const Json second = add_voice("My Voice?", tone("Other.WAV"));
  EXPECT_EQ(second["ref"], "My_Voice_1.ref.wav");
  EXPECT_EQ(second["orig"], "My_Voice_1.orig.wav");

  const Json again = add_voice("My Voice!", tone("new.flac.wav"));
  EXPECT_EQ(again["ref"], "My_Voice.ref.wav");
  EXPECT_FALSE(fs::exists(voices_dir() / "My_Voice.orig.mp3"));
  EXPECT_EQ(add_voice("!!!", tone("x.wav"))["ref"], "voice.ref.wav");
  EXPECT_EQ(add_voice("Plain", tone("noextension"))["orig"], "Plain.orig.wav");

  std::vector<std::string> names;
  for (const VoiceInfo& voice : list_voices()) names.push_back(voice.name);
  EXPECT_EQ(names, (std::vector<std::string>{"My Voice?", "My Voice!", "!!!", "Plain"}));
}

TEST_F(VoiceLibrary, ManifestLayoutAndVolume) {
  add_voice("Anna", tone("a.wav"), 10.0, std::string("  Hello there \n"));
  EXPECT_TRUE(set_volume("Anna", 5.0));
  EXPECT_EQ(read_file(manifest_path()).value(), R"([
  {
    "name": "Anna",
    "orig": "Anna.orig.wav",
    "ref": "Anna.ref.wav",
    "transcript": "Hello there",
    "volume": 2.0
  }
])");
  EXPECT_EQ(volume_for("Anna"), 2.0);
  const auto mtime = fs::last_write_time(manifest_path());
  const std::string before = read_file(manifest_path()).value();
  EXPECT_FALSE(set_volume("anna", 1.0));  // names are exact
  EXPECT_EQ(read_file(manifest_path()).value(), before);
  EXPECT_EQ(fs::last_write_time(manifest_path()), mtime);
}

TEST_F(VoiceLibrary, ReferenceIsTrimmedAndNormalised) {
  const struct {
    double seconds;
    double max_seconds;
    size_t samples;
  } cases[] = {{12.0, 10.0, 441000}, {9.0, 10.0, 396900}, {12.0, 0.0, 529200}};
  for (const auto& c : cases) {
    const Json entry = add_voice("V", tone("clip.wav", c.seconds), c.max_seconds);
    const AudioClip ref = load_mono(voices_dir() / entry["ref"].get<std::string>());
    EXPECT_EQ(ref.sample_rate, 44100);
    EXPECT_EQ(ref.samples.size(), c.samples) << c.seconds << " " << c.max_seconds;
    EXPECT_NEAR(rms(ref.samples), 0.12, 0.002);
  }
}

TEST_F(VoiceLibrary, UndecodableClipAddsNothing) {
  write_file_atomic(src_.path() / "notes.wav", "these are my notes\n");
  try {
    add_voice("Notes", src_.path() / "notes.wav");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Couldn't read audio from notes.wav. ", 0), 0u)
        << e.what();
  }
  EXPECT_TRUE(list_voices().empty());
  EXPECT_TRUE(fs::is_empty(voices_dir()));  // no copy, no reserved reference left behind
}

TEST_F(VoiceLibrary, HandEditedManifestsReadLeniently) {
  touch("a.ref.wav");
  touch("b.ref.wav");
  touch("c.ref.wav");
  write(R"([
    {"name": "Loud", "ref": "a.ref.wav", "volume": "loud"},
    {"name": "Hot", "ref": "b.ref.wav", "volume": 3.5},
    {"ref": "c.ref.wav", "volume": -1},
    {"name": "Gone", "ref": "missing.ref.wav", "volume": 0.5},
    {"name": "NoRef"},
    "junk"
  ])");
  const auto voices = list_voices();
  ASSERT_EQ(voices.size(), 3u);
  EXPECT_EQ(voices[0].volume, 1.0);
  EXPECT_EQ(voices[1].volume, 2.0);
  EXPECT_EQ(voices[2].name, "c.ref.wav");
  EXPECT_EQ(voices[2].volume, 0.0);
  EXPECT_EQ(voices[1].ref, voices_dir() / "b.ref.wav");
  EXPECT_EQ(ref_for("Hot"), voices_dir() / "b.ref.wav");
  EXPECT_FALSE(ref_for("Gone"));
  EXPECT_EQ(volume_for("Gone"), 0.5);  // read from the raw manifest
  EXPECT_EQ(volume_for("Nobody"), 1.0);

  write(R"({"name": "Anna", "ref": "a.ref.wav"})");
  EXPECT_TRUE(list_voices().empty());
  add_voice("Anna", tone("a.wav"));
  EXPECT_TRUE(manifest().is_array());
  EXPECT_EQ(manifest().size(), 1u);
}

TEST_F(VoiceLibrary, RemoveDeletesBothFiles) {
  add_voice("Anna", tone("a.mp3"));
  add_voice("Bert", tone("b.wav"));
  EXPECT_EQ(remove_voice("Anna"), 1);
  EXPECT_FALSE(fs::exists(voices_dir() / "Anna.orig.mp3"));
  EXPECT_FALSE(fs::exists(voices_dir() / "Anna.ref.wav"));
  EXPECT_EQ(remove_voice("Anna"), 0);
  EXPECT_EQ(list_voices().size(), 1u);
}

TEST_F(VoiceLibrary, TranscriptOfAReference) {
  touch("a.ref.wav");
  touch("b.ref.wav");
  write(R"([{"name": "A", "ref": "a.ref.wav", "transcript": "  Hei maailma  "},
            {"name": "B", "ref": "b.ref.wav", "transcript": "   "}])");
  EXPECT_EQ(voice_transcript(voices_dir() / "a.ref.wav"), "Hei maailma");
  EXPECT_EQ(voice_transcript(voices_dir() / "sub" / ".." / "a.ref.wav"), "Hei maailma");
  EXPECT_EQ(voice_transcript(voices_dir() / "b.ref.wav"), std::nullopt);
  EXPECT_EQ(voice_transcript(voices_dir() / "c.ref.wav"), std::nullopt);
  EXPECT_EQ(voice_transcript(""), std::nullopt);
}

// The streamer corrects a transcript: stored trimmed on every entry of the name and marked as
// theirs; an unknown name or the same text writes nothing.
TEST_F(VoiceLibrary, CorrectedTranscriptsAreStoredAndMarked) {
  touch("a.ref.wav");
  touch("b.ref.wav");
  write(R"([{"name": "A", "ref": "a.ref.wav", "transcript": "you see that at all"},
            {"name": "B", "ref": "b.ref.wav", "transcript": ""},
            {"name": "A", "ref": "gone.ref.wav", "transcript": "you see that at all"}])");
  const fs::path a = voices_dir() / "a.ref.wav";
  EXPECT_EQ(transcript_for("A"), "you see that at all");
  EXPECT_EQ(transcript_for("B"), "");
  EXPECT_EQ(transcript_for("C"), std::nullopt);
  EXPECT_EQ(edited_transcript(a), std::nullopt);  // what recognition heard is not the user's

  const std::string before = *read_file(manifest_path());
  EXPECT_FALSE(set_transcript("C", "anything"));
  EXPECT_TRUE(set_transcript("A", "  you see that at all "));  // the same text
  EXPECT_EQ(*read_file(manifest_path()), before);

  EXPECT_TRUE(set_transcript("A", "  hello this is a test  "));
  EXPECT_EQ(voice_transcript(a), "hello this is a test");
  EXPECT_EQ(edited_transcript(a), "hello this is a test");
  const Json list = manifest();
  EXPECT_EQ(list[0]["transcript"], "hello this is a test");
  EXPECT_EQ(list[0]["transcript_edited"], true);
  EXPECT_EQ(list[2]["transcript"], "hello this is a test");
  EXPECT_FALSE(list[1].contains("transcript_edited"));

  // Cleared: no transcript to register with, and recognition may fill it again.
  EXPECT_TRUE(set_transcript("B", "typed by hand"));
  EXPECT_TRUE(set_transcript("B", "   "));
  EXPECT_EQ(voice_transcript(voices_dir() / "b.ref.wav"), std::nullopt);
  EXPECT_EQ(edited_transcript(voices_dir() / "b.ref.wav"), std::nullopt);
  EXPECT_EQ(edited_transcript(""), std::nullopt);
}

TEST_F(VoiceLibrary, BackfillWithoutSpeechRecognitionReadsNothing) {
  add_voice("Anna", tone("a.wav"));
  EXPECT_EQ(backfill_transcripts(), 0);
  EXPECT_EQ(manifest()[0]["transcript"], "");
}

// A stand-in whisper-cli that writes $STUB_TRANSCRIPT into the text file it is asked for.
fs::path write_whisper_stub(const fs::path& dir) {
  const fs::path program = dir / "whisper-cli";
  testing::write_script(program, R"(#!/bin/sh
out=""
while [ $# -gt 0 ]; do
  if [ "$1" = "-of" ]; then out="$2"; fi
  shift
done
if [ -n "$STUB_TRANSCRIPT" ]; then printf '%s' "$STUB_TRANSCRIPT" > "$out.txt"; fi
)");
  write_file_atomic(dir / "model.bin", "model");
  return program;
}

TEST_F(VoiceLibrary, BackfillFillsMissingTranscripts) {
  add_voice("Anna", tone("a.wav"));
  add_voice("Bert", tone("b.wav"), 10.0, std::string("Already known"));
  add_voice("Cleo", tone("c.wav"));
  fs::remove(voices_dir() / "Cleo.ref.wav");  // vanished: skipped
  TempDir tools;
  const ScopedEnv bin("LIRRA_WHISPER_BIN", write_whisper_stub(tools.path()).string());
  const ScopedEnv model("LIRRA_WHISPER_MODEL", (tools.path() / "model.bin").string());
  {
    const ScopedEnv silent("STUB_TRANSCRIPT", std::string("   "));
    EXPECT_EQ(backfill_transcripts(), 0);
  }
  const ScopedEnv heard("STUB_TRANSCRIPT", std::string("  Moi   kaikki\n"));
  EXPECT_EQ(backfill_transcripts(), 1);
  const Json stored = manifest();
  EXPECT_EQ(stored[0]["transcript"], "Moi kaikki");
  EXPECT_EQ(stored[1]["transcript"], "Already known");
  EXPECT_EQ(stored[2]["transcript"], "");
  EXPECT_EQ(voice_transcript(voices_dir() / "Anna.ref.wav"), "Moi kaikki");
  EXPECT_EQ(backfill_transcripts(), 0);  // nothing left to do
}

// The UI thread and background work change the manifest at once; the lock keeps every change.
TEST_F(VoiceLibrary, ConcurrentChangesLoseNothing) {
  constexpr int COUNT = 24;
  Json rows = Json::array();
  for (int i = 0; i < COUNT; ++i) {
    touch("v" + std::to_string(i) + ".ref.wav");
    rows.push_back({{"name", "V" + std::to_string(i)},
                    {"orig", nullptr},
                    {"ref", "v" + std::to_string(i) + ".ref.wav"},
                    {"transcript", ""}});
  }
  library::write_manifest(manifest_path(), rows);
  auto setter = [](int first, int last) {
    for (int i = first; i < last; ++i) set_volume("V" + std::to_string(i), 0.05 * i);
  };
  std::thread low(setter, 0, COUNT / 2);
  std::thread high(setter, COUNT / 2, COUNT);
  std::thread adder([this] { add_voice("New", tone("n.wav")); });
  low.join();
  high.join();
  adder.join();
  for (int i = 0; i < COUNT; ++i) EXPECT_DOUBLE_EQ(volume_for("V" + std::to_string(i)), 0.05 * i);
  EXPECT_TRUE(ref_for("New"));
}

}  // namespace
}  // namespace lirra::voices
