#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "base/error.h"
#include "base/files.h"
#include "base/sha256.h"
#include "built_app.h"
#include "engine_test_support.h"
#include "library/voices.h"
#include "store/settings.h"
#include "synthesis/caching_engine.h"
#include "synthesis/engine_factory.h"
#include "synthesis/tts_cache.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// An engine that renders a tone whose pitch depends on the text, and counts its calls: the cache
// tests need to see whether the inner engine ran, not what it said.
class CountingEngine : public SpeechEngine {
 public:
  int calls = 0;
  std::string last_text;
  bool fail = false;
  bool closed = false;
  std::string loaded_device;

  bool loaded() const override { return true; }
  std::optional<std::string> device() const override { return "cpu"; }
  int sample_rate() const override { return 48000; }
  void load(const StatusFn&, const FractionFn&, const std::string& device) override {
    loaded_device = device;
  }
  AudioClip synthesize(const std::string& text, const std::optional<fs::path>&, double,
                       int) override {
    ++calls;
    last_text = text;
    if (fail) throw Error("render failed");
    AudioClip clip{std::vector<float>(4800), 48000};
    for (size_t i = 0; i < clip.samples.size(); ++i) {
      clip.samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f * (1 + text.size() % 7));
    }
    return clip;
  }
  bool has_close() const override { return true; }
  void close() override { closed = true; }
};

class TtsCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { tts_cache::reset_state(); }

  fs::path reference(const std::string& name, float pitch) {
    std::vector<float> tone(2400);
    for (size_t i = 0; i < tone.size(); ++i)
      tone[i] = 0.2f * std::sin(pitch * static_cast<float>(i));
    return save_wav(home_.root() / (name + ".wav"), tone, 24000);
  }
  std::vector<fs::path> entries() const {
    std::vector<fs::path> found;
    for (const auto& p : testing::files_with_prefix(home_.data_dir() / "tts_cache", "")) {
      if (p.extension() == ".wav") found.push_back(p);
    }
    return found;
  }
  CountingEngine& inner() { return *inner_; }

  testing::ScopedDataHome home_;
  ScopedEnv backend_{"LIRRA_TTS_BACKEND", "voxcpm_cpp"};
  ScopedEnv gguf_file_{"LIRRA_GGUF_FILE", std::nullopt};
  ScopedEnv gguf_path_{"LIRRA_GGUF_PATH", std::nullopt};
  ScopedEnv cache_{"LIRRA_TTS_CACHE", std::nullopt};
  ScopedEnv cache_mb_{"LIRRA_TTS_CACHE_MB", std::nullopt};
  CountingEngine* inner_ = nullptr;
  CachingEngine engine_{[this] {
    auto e = std::make_unique<CountingEngine>();
    inner_ = e.get();
    return e;
  }()};
};

TEST_F(TtsCacheTest, MissStoresThenHitReplaysWithoutRendering) {
  const fs::path ref = reference("voice", 0.05f);
  const AudioClip first = engine_.synthesize("Hello there", ref, 2.0, 10);
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].filename().string().size(), 64u + 4u);
  const AudioClip second = engine_.synthesize("Hello there", ref, 2.0, 10);
  EXPECT_EQ(inner().calls, 1);
  EXPECT_EQ(second.sample_rate, first.sample_rate);
  ASSERT_EQ(second.samples.size(), first.samples.size());
  for (size_t i = 0; i < first.samples.size(); ++i) {
    ASSERT_NEAR(second.samples[i], first.samples[i], 2.0 / 32768.0) << i;
  }
  const auto c = tts_cache::counters();
  EXPECT_EQ(c.hits, 1u);
  EXPECT_EQ(c.misses, 1u);
  EXPECT_EQ(c.bypass, 0u);
  EXPECT_DOUBLE_EQ(tts_cache::hit_rate(), 0.5);
}

TEST_F(TtsCacheTest, RandomVoiceIsNeverStored) {
  engine_.synthesize("Hello there", std::nullopt);
  engine_.synthesize("Hello there", std::nullopt);
  EXPECT_EQ(inner().calls, 2);
  EXPECT_EQ(tts_cache::counters().bypass, 2u);
  EXPECT_EQ(tts_cache::counters().misses, 0u);
  EXPECT_TRUE(entries().empty());
}

TEST_F(TtsCacheTest, SurroundingWhiteSpaceSharesOneEntryAndTheInnerEngineGetsTheCallersText) {
  const fs::path ref = reference("voice", 0.05f);
  engine_.synthesize("  Hello ", ref);
  EXPECT_EQ(inner().last_text, "  Hello ");
  engine_.synthesize("Hello", ref);
  EXPECT_EQ(inner().calls, 1);
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(TtsCacheTest, EmptyTextAndADisabledCachePassStraightThrough) {
  const fs::path ref = reference("voice", 0.05f);
  EXPECT_THROW(
      {
        inner().fail = true;
        engine_.synthesize("   ", ref);
      },
      Error);
  inner().fail = false;
  const ScopedEnv off("LIRRA_TTS_CACHE", "off");
  engine_.synthesize("Hello", ref);
  engine_.synthesize("Hello", ref);
  EXPECT_EQ(inner().calls, 3);
  const auto c = tts_cache::counters();
  EXPECT_EQ(c.hits + c.misses + c.bypass, 0u);
  EXPECT_TRUE(entries().empty());
}

TEST_F(TtsCacheTest, AReRecordedReferenceUnderTheSameNameMisses) {
  const fs::path ref = reference("voice", 0.05f);
  engine_.synthesize("Hello", ref);
  reference("voice", 0.09f);  // same file name, new recording
  engine_.synthesize("Hello", ref);
  EXPECT_EQ(inner().calls, 2);
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(TtsCacheTest, QualityTiersKeepSeparateEntries) {
  const fs::path ref = reference("voice", 0.05f);
  engine_.synthesize("Hello", ref);
  {
    const ScopedEnv light("LIRRA_GGUF_FILE", "voxcpm2-q4_k-audiovae-f16.gguf");
    engine_.synthesize("Hello", ref);
    EXPECT_EQ(inner().calls, 2);
  }
  engine_.synthesize("Hello", ref);
  EXPECT_EQ(inner().calls, 2);
  EXPECT_EQ(tts_cache::counters().hits, 1u);
}

TEST_F(TtsCacheTest, DamagedEntriesAreDeletedAndRenderedAgain) {
  const fs::path ref = reference("voice", 0.05f);
  engine_.synthesize("Hello", ref);
  ASSERT_EQ(entries().size(), 1u);
  const fs::path entry = entries()[0];
  const std::string whole = *read_file(entry);
  for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string("garbage"),
                                     whole.substr(0, 30), std::string()}) {
    write_file_atomic(entry, damaged);
    EXPECT_EQ(tts_cache::get(entry.stem().string()), std::nullopt);
    EXPECT_FALSE(fs::exists(entry)) << damaged.size();
    const int before = inner().calls;
    engine_.synthesize("Hello", ref);
    EXPECT_EQ(inner().calls, before + 1);
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_EQ(*read_file(entry), whole);
  }
}

TEST_F(TtsCacheTest, AWellFormedForeignEntryIsIgnoredAndKept) {
  const std::string key(64, 'a');
  const fs::path entry = tts_cache::cache_dir() / (key + ".wav");
  // A stereo 16-bit WAV: valid, just not what the cache writes.
  std::string wav = encode_wav(std::vector<float>(8, 0.25f), 48000);
  wav[22] = 2;
  write_file_atomic(entry, wav);
  EXPECT_EQ(tts_cache::get(key), std::nullopt);
  EXPECT_TRUE(fs::exists(entry));
}

TEST_F(TtsCacheTest, KeysThatAreNotDigestsAreNeverFileNames) {
  tts_cache::put("../escape", std::vector<float>(10, 0.1f), 48000);
  EXPECT_EQ(tts_cache::get("../escape"), std::nullopt);
  EXPECT_FALSE(fs::exists(home_.data_dir() / "escape.wav"));
  EXPECT_TRUE(entries().empty());
}

TEST_F(TtsCacheTest, AFailingRenderStoresNothing) {
  const fs::path ref = reference("voice", 0.05f);
  inner().fail = true;
  EXPECT_THROW(engine_.synthesize("Hello", ref), Error);
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(tts_cache::counters().misses, 1u);
}

TEST_F(TtsCacheTest, EveryOtherMemberIsTheInnerEngines) {
  engine_.load(nullptr, nullptr, "cuda");
  EXPECT_EQ(inner().loaded_device, "cuda");
  EXPECT_TRUE(engine_.loaded());
  EXPECT_EQ(engine_.device(), "cpu");
  EXPECT_EQ(engine_.sample_rate(), 48000);
  EXPECT_TRUE(engine_.has_close());
  engine_.close();
  EXPECT_TRUE(inner().closed);
}

TEST_F(TtsCacheTest, HitsRefreshRecencyAtMostHourly) {
  const fs::path ref = reference("voice", 0.05f);
  engine_.synthesize("Hello", ref);
  const fs::path entry = entries().at(0);
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(entry, now - std::chrono::minutes(10));
  const auto recent = fs::last_write_time(entry);
  engine_.synthesize("Hello", ref);
  EXPECT_EQ(fs::last_write_time(entry), recent);
  fs::last_write_time(entry, now - std::chrono::hours(2));
  engine_.synthesize("Hello", ref);
  EXPECT_GT(fs::last_write_time(entry), now - std::chrono::minutes(1));
}

TEST(TtsCacheKey, PinsTheFieldsAndTheirForm) {
  const testing::ScopedDataHome home;
  const ScopedEnv backend("LIRRA_TTS_BACKEND", "voxcpm_cpp");
  const ScopedEnv file("LIRRA_GGUF_FILE", std::nullopt);
  const ScopedEnv path("LIRRA_GGUF_PATH", std::nullopt);
  const std::string fp = tts_cache::model_fingerprint();
  EXPECT_EQ(fp, "voxcpm_cpp::voxcpm2-q8_0-audiovae-f16.gguf");
  const std::string expected = sha256_hex(
      "v1\x1F"
      "Hello\x1F"
      "2\x1F"
      "10\x1F"
      "48000\x1F"
      "voxcpm_cpp::voxcpm2-q8_0-audiovae-f16.gguf\x1F"
      "default");
  EXPECT_EQ(tts_cache::key(" Hello\n", std::nullopt, 2.0, 10, 48000, fp), expected);

  const std::string base = tts_cache::key("Hello", std::nullopt, 1.25, 10, 48000, fp);
  EXPECT_EQ(tts_cache::key("Hello", std::nullopt, 1.2500000001, 10, 48000, fp), base);
  EXPECT_NE(tts_cache::key("Hello", std::nullopt, 1.5, 10, 48000, fp), base);
  EXPECT_NE(tts_cache::key("Hello", std::nullopt, 1.25, 30, 48000, fp), base);
  EXPECT_NE(tts_cache::key("Hello", std::nullopt, 1.25, 10, 24000, fp), base);
  EXPECT_NE(tts_cache::key("Hello", std::nullopt, 1.25, 10, 48000, fp + "x"), base);
  EXPECT_NE(tts_cache::key("hello", std::nullopt, 1.25, 10, 48000, fp), base);
}

TEST(TtsCacheKey, ModelAndReferenceFingerprints) {
  const testing::ScopedDataHome home;
  const fs::path custom = home.root() / "custom-model.gguf";
  write_file_atomic(custom, "GGUF");
  const struct {
    const char* backend;
    std::optional<std::string> gguf_file, gguf_path, remote_host;
    const char* expected;
  } cases[] = {
      {"voxcpm_cpp", std::nullopt, std::nullopt, std::nullopt,
       "voxcpm_cpp::voxcpm2-q8_0-audiovae-f16.gguf"},
      {"voxcpm_server", "voxcpm2-q4_k-audiovae-f16.gguf", std::nullopt, std::nullopt,
       "voxcpm_server::voxcpm2-q4_k-audiovae-f16.gguf"},
      {"voxcpm_cpp", std::nullopt, custom.string(), std::nullopt, "voxcpm_cpp::custom-model.gguf"},
      {"remote", std::nullopt, std::nullopt, "studio-pc", "remote::remote:studio-pc"},
      {"voxcpm", std::nullopt, std::nullopt, std::nullopt, "voxcpm::openbmb/VoxCPM2"},
  };
  for (const auto& c : cases) {
    const ScopedEnv backend("LIRRA_TTS_BACKEND", c.backend);
    const ScopedEnv file("LIRRA_GGUF_FILE", c.gguf_file);
    const ScopedEnv path("LIRRA_GGUF_PATH", c.gguf_path);
    const ScopedEnv host("LIRRA_REMOTE_HOST", c.remote_host);
    const ScopedEnv model("LIRRA_VOXCPM_MODEL", std::nullopt);
    EXPECT_EQ(tts_cache::model_fingerprint(), c.expected);
  }

  const fs::path ref = home.root() / "ref.wav";
  write_file_atomic(ref, "clip bytes");
  EXPECT_EQ(tts_cache::reference_fingerprint(std::nullopt), "default");
  EXPECT_EQ(tts_cache::reference_fingerprint(ref), "ref:" + sha256_hex("clip bytes").substr(0, 16));
  EXPECT_EQ(tts_cache::reference_fingerprint(home.root() / "gone.wav"),
            "path:" + (home.root() / "gone.wav").string());

  // A clone whose transcript the user corrected keys its lines apart from those made before.
  voices::add_voice("Eve", testing::preset_clip("male1"), 30.0, "as heard");
  const fs::path clone = *voices::ref_for("Eve");
  const std::string clip_key = "ref:" + sha256_hex(*read_file(clone)).substr(0, 16);
  EXPECT_EQ(tts_cache::reference_fingerprint(clone), clip_key);
  ASSERT_TRUE(voices::set_transcript("Eve", "as said"));
  EXPECT_EQ(tts_cache::reference_fingerprint(clone),
            clip_key + ":" + sha256_hex("as said").substr(0, 16));
}

TEST(TtsCacheSwitches, EnabledComesFromTheEnvironmentFirstThenTheSetting) {
  const testing::ScopedDataHome home;
  const struct {
    std::optional<std::string> env;
    std::optional<bool> setting;
    bool expected;
  } cases[] = {
      {std::nullopt, std::nullopt, true},
      {std::nullopt, false, false},
      {"", true, false},
      {"0", true, false},
      {" False ", true, false},
      {"NO", true, false},
      {"off", true, false},
      {"1", false, true},
      {"yes", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const ScopedEnv env("LIRRA_TTS_CACHE", c.env);
    if (c.setting) settings::set("tts_cache_enabled", *c.setting);
    EXPECT_EQ(tts_cache::enabled(), c.expected) << c.env.value_or("(unset)");
    settings::save(Json::object());
  }
}

TEST(TtsCacheSwitches, CapComesFromTheEnvironmentFirstThenTheSetting) {
  const testing::ScopedDataHome home;
  const struct {
    std::optional<std::string> env;
    Json setting;
    std::int64_t expected;
  } cases[] = {
      {std::nullopt, nullptr, 512LL * 1048576},
      {std::nullopt, 2, 2 * 1048576},
      {std::nullopt, "lots", 512LL * 1048576},
      {"abc", 2, 512LL * 1048576},
      {"1", 2, 1048576},
      {"0.5", nullptr, 524288},
      {"0.0000001", nullptr, 0},
      {"-3", nullptr, 0},
      {"0", 2, 0},
  };
  for (const auto& c : cases) {
    const ScopedEnv env("LIRRA_TTS_CACHE_MB", c.env);
    settings::save(c.setting.is_null() ? Json::object() : Json{{"tts_cache_mb", c.setting}});
    EXPECT_EQ(tts_cache::cap_bytes(), c.expected) << c.env.value_or("(unset)") << " " << c.setting;
  }
}

TEST_F(TtsCacheTest, NoCapNeverEvicts) {
  const fs::path ref = reference("voice", 0.05f);
  for (const char* cap : {"0", "-1"}) {
    const ScopedEnv env("LIRRA_TTS_CACHE_MB", cap);
    for (const char* line : {"one", "two", "three"})
      engine_.synthesize(std::string(line) + cap, ref);
  }
  EXPECT_EQ(entries().size(), 6u);
}

TEST_F(TtsCacheTest, ACapSmallerThanOneEntryLeavesTheFolderEmptyAfterEachStore) {
  const fs::path ref = reference("voice", 0.05f);
  const ScopedEnv env("LIRRA_TTS_CACHE_MB", "0.001");  // about 1 KB; an entry is ~9.6 KB
  for (const char* line : {"one", "two", "three"}) {
    engine_.synthesize(line, ref);
    EXPECT_TRUE(entries().empty()) << line;
    EXPECT_EQ(tts_cache::running_total(), 0u);
  }
}

TEST_F(TtsCacheTest, RunningTotalStartsFromTheFolderAndGrowsPerStore) {
  const fs::path folder = tts_cache::cache_dir();
  write_file_atomic(folder / "left-over.wav", std::string(1000, 'x'));
  write_file_atomic(folder / "notes.txt", std::string(5000, 'x'));  // not an entry
  const std::vector<float> clip(100, 0.1f);
  tts_cache::put(std::string(64, '1'), clip, 48000);
  EXPECT_EQ(tts_cache::running_total(), 1000u + 244u);
  tts_cache::put(std::string(64, '2'), clip, 48000);
  EXPECT_EQ(tts_cache::running_total(), 1000u + 2 * 244u);
}

TEST(TtsCacheEvict, OldestGoFirstJustDownToTheCap) {
  const TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* name;
    int age_min;
    size_t size;
  } files[] = {{"a.wav", 50, 300}, {"b.wav", 40, 100}, {"c.wav", 40, 200},
               {"d.wav", 10, 400}, {"e.wav", 0, 500},  {"f.txt", 90, 9999}};
  for (const auto& f : files) {
    write_file_atomic(dir.path() / f.name, std::string(f.size, 'x'));
    fs::last_write_time(dir.path() / f.name, now - std::chrono::minutes(f.age_min));
  }
  EXPECT_EQ(tts_cache::folder_size(dir.path()), 1500u);
  EXPECT_EQ(tts_cache::evict(dir.path(), 1500), 1500u);  // at the cap: nothing goes
  // Over by 600: a (300, oldest), then b (100, smaller of the 40-minute pair), then c (200).
  EXPECT_EQ(tts_cache::evict(dir.path(), 900), 900u);
  for (const char* gone : {"a.wav", "b.wav", "c.wav"}) EXPECT_FALSE(fs::exists(dir.path() / gone));
  for (const char* kept : {"d.wav", "e.wav", "f.txt"}) EXPECT_TRUE(fs::exists(dir.path() / kept));
  // d alone leaves 500, still over 450, so e goes too: the sweep never stops above the cap.
  EXPECT_EQ(tts_cache::evict(dir.path(), 450), 0u);
  EXPECT_TRUE(fs::exists(dir.path() / "f.txt"));
}

TEST(TtsCacheEvict, AStoreUnderWayIsNeitherCountedNorSwept) {
  const TempDir dir;
  const std::string key(64, 'a');
  // The name write_file_atomic gives the file while it is being written.
  const fs::path writing = dir.path() / ("." + key + ".wav.0123456789abcdef.tmp");
  write_file_atomic(writing, std::string(5000, 'x'));
  write_file_atomic(dir.path() / "old.wav", std::string(300, 'x'));
  EXPECT_EQ(tts_cache::folder_size(dir.path()), 300u);
  EXPECT_EQ(tts_cache::evict(dir.path(), 0), 0u);
  EXPECT_TRUE(fs::exists(writing));
  EXPECT_FALSE(fs::exists(dir.path() / "old.wav"));
}

TEST_F(TtsCacheTest, AStoreLeavesOnlyItsEntryBehind) {
  const std::vector<float> clip(100, 0.1f);
  tts_cache::put(std::string(64, '1'), clip, 48000);
  const auto files = testing::files_with_prefix(tts_cache::cache_dir(), "");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), std::string(64, '1') + ".wav");
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace lirra
