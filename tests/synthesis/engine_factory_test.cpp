#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/error.h"
#include "base/files.h"
#include "engine_test_support.h"
#include "synthesis/caching_engine.h"
#include "synthesis/engine_factory.h"
#include "synthesis/engine_wav.h"
#include "synthesis/program_finder.h"
#include "synthesis/tts_engine.h"
#include "synthesis/vox_cpp_engine.h"
#include "synthesis/vox_server_engine.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ScopedEnv;

// Nothing is found anywhere unless a test puts it there: an empty search path and no overrides.
class NoProgramsEnv {
 public:
  const fs::path& path_dir() const { return path_dir_.path(); }

 private:
  TempDir path_dir_{"lirra_path_"};
  ScopedEnv path_{"PATH", path_dir_.path().string()};
  ScopedEnv cpp_{"LIRRA_VOXCPM_CPP_BIN", std::nullopt};
  ScopedEnv server_{"LIRRA_VOXCPM_SERVER_BIN", std::nullopt};
  ScopedEnv backend_{"LIRRA_TTS_BACKEND", std::nullopt};
  ScopedEnv remote_{"LIRRA_REMOTE_HOST", std::nullopt};
};

void make_executable(const fs::path& p) {
  testing::write_script(p, "#!/bin/sh\nexit 0\n");
}

TEST(BackendName, ForcedNameIsTrimmedAndLowerCasedEvenWhenUnknown) {
  const NoProgramsEnv env;
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {
      {"  VoxCPM_CPP ", "voxcpm_cpp"},
      {"REMOTE", "remote"},
      {"voxcpm_server", "voxcpm_server"},
      {"Bogus", "bogus"},
      {"   ", "voxcpm"},
      {"", "voxcpm"},
  };
  for (const auto& c : cases) {
    const ScopedEnv backend("LIRRA_TTS_BACKEND", c.value);
    EXPECT_EQ(backend_name(), c.expected) << "'" << c.value << "'";
  }
}

TEST(BackendName, AutoDetectionPicksVoxcppOnlyWhenItsProgramIsFound) {
  const NoProgramsEnv env;
  EXPECT_EQ(backend_name(), "voxcpm");
  EXPECT_FALSE(available());
  EXPECT_FALSE(local_synth_available());

  make_executable(env.path_dir() / "voxcpm_tts");
  EXPECT_EQ(backend_name(), "voxcpm_cpp");
  EXPECT_TRUE(available());
  EXPECT_TRUE(local_synth_available());
  EXPECT_FALSE(voxcpm_server_available());
}

TEST(Available, FollowsTheSelectedBackend) {
  const NoProgramsEnv env;
  const TempDir dir;
  const fs::path server = dir.path() / "voxcpm-server";
  make_executable(server);
  const struct {
    const char* backend;
    std::optional<std::string> server_bin;
    std::optional<std::string> remote_host;
    bool expected;
  } cases[] = {
      {"voxcpm", std::nullopt, std::nullopt, false},  // no in-process runtime in this build
      {"voxcpm_cpp", std::nullopt, std::nullopt, false},
      {"voxcpm_server", std::nullopt, std::nullopt, false},
      {"voxcpm_server", server.string(), std::nullopt, true},
      {"remote", std::nullopt, std::nullopt, false},
      {"remote", std::nullopt, "  ", false},
      {"remote", std::nullopt, "127.0.0.1", true},
      {"bogus", server.string(), "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    const ScopedEnv backend("LIRRA_TTS_BACKEND", c.backend);
    const ScopedEnv bin("LIRRA_VOXCPM_SERVER_BIN", c.server_bin);
    const ScopedEnv host("LIRRA_REMOTE_HOST", c.remote_host);
    EXPECT_EQ(available(), c.expected) << c.backend;
  }
  const ScopedEnv bin("LIRRA_VOXCPM_SERVER_BIN", server.string());
  EXPECT_TRUE(voxcpm_server_available());
}

TEST(ProgramFinder, OverrideWinsWhenItNamesAFile) {
  const NoProgramsEnv env;
  const TempDir dir;
  const fs::path forced = dir.path() / "my_tts";
  make_executable(forced);
  make_executable(env.path_dir() / "voxcpm_tts");
  const ScopedEnv bin("LIRRA_VOXCPM_CPP_BIN", forced.string());
  EXPECT_EQ(_find_voxcpm_cpp_bin(), forced);
}

TEST(ProgramFinder, OverrideThatNamesNoFileIsIgnored) {
  const NoProgramsEnv env;
  const TempDir dir;
  make_executable(env.path_dir() / "voxcpm_tts");
  for (const std::string& forced : {(dir.path() / "missing").string(), dir.path().string()}) {
    const ScopedEnv bin("LIRRA_VOXCPM_CPP_BIN", forced);
    EXPECT_EQ(_find_voxcpm_cpp_bin(), env.path_dir() / "voxcpm_tts") << forced;
  }
}

TEST(ProgramFinder, WindowsNameComesFirstAndServerHasItsOwnNames) {
  const NoProgramsEnv env;
  make_executable(env.path_dir() / "voxcpm_tts");
  make_executable(env.path_dir() / "voxcpm_tts.exe");
  make_executable(env.path_dir() / "voxcpm-server");
  EXPECT_EQ(_find_voxcpm_cpp_bin(), env.path_dir() / "voxcpm_tts.exe");
  EXPECT_EQ(_find_voxcpm_server_bin(), env.path_dir() / "voxcpm-server");
}

TEST(TimestepsForDevice, Table) {
  const struct {
    std::optional<std::string> device;
    int expected;
  } cases[] = {{std::nullopt, 10}, {"cpu", 10}, {"mps", 16}, {"cuda", 30}, {"vulkan", 30}};
  for (const auto& c : cases) {
    EXPECT_EQ(timesteps_for_device(c.device), c.expected) << c.device.value_or("(none)");
  }
}

TEST(EngineTimeouts, ReadFromTheEnvironmentWithDefaults) {
  const struct {
    std::optional<std::string> synth, gpu;
    double expected_synth, expected_gpu;
  } cases[] = {
      {std::nullopt, std::nullopt, 180, 60},
      {"30", "5", 30, 5},
      {" 2.5 ", "0.25", 2.5, 0.25},
      {"abc", "", 180, 60},
      {"0", "-1", 180, 60},
  };
  for (const auto& c : cases) {
    const ScopedEnv synth("LIRRA_SYNTH_TIMEOUT", c.synth);
    const ScopedEnv gpu("LIRRA_GPU_SYNTH_TIMEOUT", c.gpu);
    const EngineTimeouts t = read_engine_timeouts();
    EXPECT_DOUBLE_EQ(t.synth_s, c.expected_synth) << c.synth.value_or("(unset)");
    EXPECT_DOUBLE_EQ(t.gpu_s, c.expected_gpu) << c.gpu.value_or("(unset)");
  }
}

// A RIFF/WAVE file with any channel count and width.
std::string raw_wav(int channels, int bits, int rate, const std::string& data) {
  std::string h = "RIFF";
  auto u32 = [&h](uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&h](uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
  u32(static_cast<uint32_t>(36 + data.size()));
  h += "WAVEfmt ";
  u32(16);
  u16(bits == 32 ? 3 : 1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * bits / 8));
  u16(static_cast<uint16_t>(channels * bits / 8));
  u16(static_cast<uint16_t>(bits));
  h += "data";
  u32(static_cast<uint32_t>(data.size()));
  return h + data;
}

TEST(PcmFromWav, StereoIsTheMeanOfEachFrame) {
  const int16_t frames[] = {1000, 3000, -16384, 16384, 32767, 32767};
  const std::string data(reinterpret_cast<const char*>(frames), sizeof frames);
  const AudioClip clip = _pcm_from_wav_bytes(raw_wav(2, 16, 22050, data));
  EXPECT_EQ(clip.sample_rate, 22050);
  ASSERT_EQ(clip.samples.size(), 3u);
  EXPECT_FLOAT_EQ(clip.samples[0], 2000.0f / 32768.0f);
  EXPECT_FLOAT_EQ(clip.samples[1], 0.0f);
  EXPECT_FLOAT_EQ(clip.samples[2], 32767.0f / 32768.0f);
}

TEST(PcmFromWav, OtherWidthsAreRefusedNeverReinterpreted) {
  const TempDir dir;
  for (const int bits : {8, 24, 32}) {
    const fs::path file = dir.path() / ("w" + std::to_string(bits) + ".wav");
    write_file_atomic(file,
                      raw_wav(1, bits, 16000, std::string(static_cast<size_t>(bits), '\x10')));
    try {
      _pcm_from_wav(file);
      ADD_FAILURE() << bits << "-bit decoded";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), ("unexpected WAV sample width " + std::to_string(bits) +
                              "-bit (expected 16-bit PCM)")
                                 .c_str());
    }
  }
}

TEST(PcmFromWav, UnreadableOrForeignInputFailsWithAMessage) {
  const TempDir dir;
  EXPECT_THROW(_pcm_from_wav(dir.path() / "missing.wav"), Error);
  EXPECT_THROW(_pcm_from_wav_bytes("not a wav at all"), Error);
  EXPECT_THROW(_pcm_from_wav_bytes(""), Error);
}

TEST(WavBytes, CanonicalHeaderClampedAndTruncatedSamples) {
  const float samples[] = {1.5f, -1.0f, 0.5f, -0.5f, -1.5f};
  const std::string wav = _wav_bytes(samples, 48000);
  ASSERT_EQ(wav.size(), 44u + 2 * std::size(samples));
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(36, 4), "data");
  int16_t stored[5];
  std::memcpy(stored, wav.data() + 44, sizeof stored);
  EXPECT_EQ(stored[0], 32767);
  EXPECT_EQ(stored[1], -32767);  // never -32768
  EXPECT_EQ(stored[2], 16383);
  EXPECT_EQ(stored[3], -16383);
  EXPECT_EQ(stored[4], -32767);
}

// Writing scales by 32767 and truncates, reading divides by 32768: the two together stay within
// one step plus |v| / 32768, so under two steps at full scale.
TEST(WavBytes, RoundTripStaysWithinTheQuantisationError) {
  std::vector<float> samples;
  for (int i = 0; i < 1000; ++i) samples.push_back(std::sin(0.01f * i) * 0.9f);
  const AudioClip back = _pcm_from_wav_bytes(_wav_bytes(samples, 24000));
  EXPECT_EQ(back.sample_rate, 24000);
  ASSERT_EQ(back.samples.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_NEAR(back.samples[i], samples[i], (1.0 + std::fabs(samples[i])) / 32768.0) << i;
  }
}

TEST(MakeEngine, WrapsTheSelectedBackendInTheCacheWithoutLoading) {
  const NoProgramsEnv env;
  const struct {
    const char* backend;
    bool vox_cpp;
    bool vox_server;
    int sample_rate;
  } cases[] = {{"voxcpm_cpp", true, false, 48000},
               {"voxcpm", false, false, 24000},
               {"voxcpm_server", false, true, 48000},
               {"remote", false, false, 48000},  // the LAN engine: 48 kHz before it loads
               {"bogus", false, false, 24000}};
  for (const auto& c : cases) {
    const ScopedEnv backend("LIRRA_TTS_BACKEND", c.backend);
    const auto engine = make_engine();
    auto* wrapper = dynamic_cast<CachingEngine*>(engine.get());
    ASSERT_NE(wrapper, nullptr) << c.backend;
    EXPECT_EQ(dynamic_cast<VoxCppEngine*>(&wrapper->inner()) != nullptr, c.vox_cpp) << c.backend;
    EXPECT_EQ(dynamic_cast<VoxServerEngine*>(&wrapper->inner()) != nullptr, c.vox_server)
        << c.backend;
    EXPECT_FALSE(engine->loaded()) << c.backend;
    EXPECT_EQ(engine->device(), std::nullopt) << c.backend;
    EXPECT_EQ(engine->sample_rate(), c.sample_rate) << c.backend;
    EXPECT_EQ(engine->has_close(), c.vox_server) << c.backend;  // only the server has one
  }
}

TEST(MakeEngine, BackendsWithoutAnEngineFailToLoadAsUnknown) {
  const NoProgramsEnv env;
  for (const char* name : {"bogus"}) {
    const ScopedEnv backend("LIRRA_TTS_BACKEND", name);
    const auto engine = make_engine();
    try {
      engine->load(nullptr, nullptr, "cpu");
      ADD_FAILURE() << name << " loaded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("unknown TTS backend: '") + name + "'");
    }
  }
}

TEST(MakeEngine, TheResidentServerWithoutItsProgramSaysWhereItBelongs) {
  const NoProgramsEnv env;
  const ScopedEnv backend("LIRRA_TTS_BACKEND", "voxcpm_server");
  const auto engine = make_engine();
  try {
    engine->load(nullptr, nullptr, "cpu");
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "voxcpm-server binary not found (bin/voxcpm-server.exe).");
  }
  EXPECT_FALSE(engine->loaded());
}

TEST(TtsEngine, WithoutTheInProcessRuntimePointsToVoxcppAndNeverSynthesizes) {
  const NoProgramsEnv env;
  const ScopedEnv backend("LIRRA_TTS_BACKEND", "voxcpm");
  TtsEngine engine;
  try {
    engine.load(nullptr, nullptr, "cuda");
    ADD_FAILURE() << "loaded";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("voxcpm_tts"));
  }
  EXPECT_FALSE(engine.loaded());
  try {
    engine.synthesize("Hello", std::nullopt);
    ADD_FAILURE() << "synthesized";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "engine not loaded; call load() first");
  }
}

}  // namespace
}  // namespace lirra
