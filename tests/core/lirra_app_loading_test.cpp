// Engine loading through the application object: the device probe, the fallback ladder and the
// Device, Quality and Speed controls.

#include <gtest/gtest.h>

#include "base/files.h"
#include "core/app_test_support.h"
#include "core/lirra_app.h"
#include "store/settings.h"

namespace lirra {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

class AppLoading : public ::testing::Test, public AppFixture {
 protected:
  std::string log_text() { return read_file(data_dir() / "lirra.log").value_or(""); }
  std::vector<std::string> built() {
    const std::lock_guard lock(script->mutex);
    return script->built;
  }
  std::vector<std::string> loads() {
    const std::lock_guard lock(script->mutex);
    return script->loads;
  }
};

TEST_F(AppLoading, StartsOnTheCpuWhenNoGpuIsFoundAndStoresNothing) {
  auto app = start_app();
  EXPECT_EQ(view.statuses.front(), "Preparing...");
  EXPECT_TRUE(view.said("Detecting devices..."));
  EXPECT_TRUE(view.said("Loading model on CPU (first run downloads it)..."));
  EXPECT_TRUE(view.said("Fetching the scripted model..."));  // the engine's own progress lines
  EXPECT_EQ(view.status(), "Ready on CPU. Type text and press Speak.");
  EXPECT_EQ(view.progress, std::vector<double>{0.5});
  EXPECT_EQ(view.busy.front(), true);
  EXPECT_EQ(view.busy.back(), false);
  EXPECT_EQ(view.busy_bars.back(), false);
  EXPECT_EQ(view.device_choices, std::vector<std::string>{"CPU"});
  EXPECT_EQ(view.remote_active, std::vector<bool>{false});
  EXPECT_EQ(loads(), std::vector<std::string>{"voxcpm_cpp@cpu"});
  EXPECT_EQ(app->steps(), 10);
  EXPECT_FALSE(settings::get("device").is_string());
  const std::string log = log_text();
  EXPECT_NE(log.find(" device: saved=none probe={\"cuda\":false,\"cuda_name\":null,\"mps\":false,"
                     "\"probe_conclusive\":false} -> cpu\n"),
            std::string::npos)
      << log;
}

TEST_F(AppLoading, AProbedGpuIsLoadedAndStored) {
  install_gpu("NVIDIA GeForce RTX 3060");
  auto app = start_app();
  EXPECT_EQ(view.status(), "Ready on CUDA. Type text and press Speak.");
  EXPECT_EQ(view.device_choices, std::vector<std::string>{"GPU"});
  EXPECT_EQ(settings::get_text("device"), "cuda");
  EXPECT_TRUE(app->gpu_available());
  EXPECT_EQ(app->steps(), 30);
  EXPECT_NE(log_text().find("\"cuda_name\":\"NVIDIA GeForce RTX 3060\""), std::string::npos);
}

TEST_F(AppLoading, AFailedGpuLoadFallsBackToTheCpuAndKeepsTheSavedGpu) {
  settings::set("device", "cuda");
  script->failing_devices = {"cuda"};
  script->load_error = "CUDA out of memory";
  auto app = start_app();
  EXPECT_TRUE(view.said("Loading model on CUDA (first run downloads it)..."));
  EXPECT_TRUE(view.said("GPU load failed (CUDA out of memory); falling back to CPU..."));
  EXPECT_EQ(view.status(), "Ready on CPU. Type text and press Speak.");
  EXPECT_EQ(view.tooltip, "GPU load failed: CUDA out of memory");
  EXPECT_NE(log_text().find("engine: GPU load failed: CUDA out of memory"), std::string::npos);
  EXPECT_EQ(view.device_choices.back(), "CPU");
  EXPECT_EQ(loads(), (std::vector<std::string>{"voxcpm_cpp@cuda", "voxcpm_cpp@cpu"}));
  EXPECT_FALSE(app->gpu_available());
  EXPECT_EQ(app->current_device(), "cpu");
  EXPECT_EQ(app->steps(), 10);
  // The next start tries the GPU again.
  EXPECT_EQ(settings::get_text("device"), "cuda");
}

TEST_F(AppLoading, AFastModeFailureFallsBackToStandardAndSetsTheVoicesAside) {
  offer_fast_mode();
  settings::set("tts_backend", "server");
  settings::set("device", "cuda");
  script->failing_backends = {"voxcpm_server"};
  script->failing_devices = {"cuda"};
  script->load_error = "server exited";
  const fs::path voices = data_dir() / "server_voices" / "audiovae-f16";
  fs::create_directories(voices);
  write_file_atomic(voices / "voice.bin", "encoded");
  fs::create_directories(data_dir() / "server_voices" / "audiovae-f16.bad");
  fs::create_directories(data_dir() / "server_voices" / "audiovae-f32");

  auto app = start_app();
  EXPECT_EQ(app->backend(), "standard");
  EXPECT_TRUE(view.said("Fast mode couldn't start (server exited); using Standard this session."));
  EXPECT_TRUE(view.said("GPU load failed (server exited); falling back to CPU..."));
  EXPECT_EQ(view.status(), "Ready on CPU. Type text and press Speak.");
  EXPECT_EQ(view.tooltip,
            "Fast mode couldn't start: server exited\nGPU load failed: server exited");
  EXPECT_NE(log_text().find("engine: Fast mode couldn't start: server exited"), std::string::npos);
  EXPECT_EQ(view.speed_choices, std::vector<std::string>{"Standard"});
  EXPECT_EQ(built(), (std::vector<std::string>{"voxcpm_server", "voxcpm_cpp"}));
  EXPECT_EQ(loads(),
            (std::vector<std::string>{"voxcpm_server@cuda", "voxcpm_cpp@cuda", "voxcpm_cpp@cpu"}));
  EXPECT_EQ(env_get_or("LIRRA_TTS_BACKEND", ""), "voxcpm_cpp");
  EXPECT_GE(script->closes, 1);  // the failed server engine was closed before its voices moved
  // This tier's voices moved to the first free name; other tiers' stayed.
  EXPECT_FALSE(fs::exists(voices));
  EXPECT_EQ(read_file(data_dir() / "server_voices" / "audiovae-f16.bad1" / "voice.bin"), "encoded");
  EXPECT_TRUE(fs::is_directory(data_dir() / "server_voices" / "audiovae-f32"));
  // The next start tries Fast mode again.
  EXPECT_EQ(settings::get_text("tts_backend"), "server");

  // Choosing Fast again tries the resident server again, and falls back again.
  view.statuses.clear();
  fs::create_directories(voices);
  app->_on_speed_changed("Fast");
  EXPECT_TRUE(
      wait_status("Fast mode couldn't start (server exited); using Standard this session."));
  posts.run_until([&] { return view.status().starts_with("Ready"); });
  EXPECT_EQ(built().at(2), "voxcpm_server");
  EXPECT_TRUE(fs::is_directory(data_dir() / "server_voices" / "audiovae-f16.bad2"));
}

TEST_F(AppLoading, AFailureOnTheCpuEndsWithTheLoadFailedMessage) {
  script->failing_devices = {"cpu"};
  script->load_error = "download interrupted";
  auto app = make_app();
  app->attach_view(&view);
  app->start();
  ASSERT_TRUE(
      wait_status("Load failed: download interrupted. Check your connection and reopen Lirra."));
  posts.drain();
  EXPECT_EQ(view.busy.back(), true);  // the controls stay disabled
  EXPECT_EQ(view.busy_bars.back(), false);
  EXPECT_TRUE(view.notes.empty());
}

TEST_F(AppLoading, WithoutAnInstalledEngineNothingIsProbedOrLoaded) {
  no_engine_program();
  auto app = make_app();
  app->attach_view(&view);
  app->start();
  posts.drain(0.2);
  ASSERT_TRUE(view.status().starts_with("TTS engine not installed.")) << view.status();
  EXPECT_EQ(view.busy.back(), true);
  EXPECT_EQ(view.busy_bars.back(), false);
  EXPECT_FALSE(view.said("Detecting devices..."));
  EXPECT_TRUE(loads().empty());
  EXPECT_EQ(log_text(), "");
}

TEST_F(AppLoading, ChoosingTheDeviceTheEngineHasDoesNotReload) {
  auto app = start_app();
  app->_on_device_changed("CPU");
  posts.drain();
  EXPECT_EQ(loads().size(), 1u);
  EXPECT_FALSE(settings::get("device").is_string());

  app->_on_device_changed("GPU");
  ASSERT_TRUE(wait_status("Ready on CUDA. Type text and press Speak."));
  EXPECT_EQ(loads().back(), "voxcpm_cpp@cuda");
  EXPECT_EQ(settings::get_text("device"), "cuda");  // an explicit choice is stored
  EXPECT_EQ(built().size(), 1u);                    // the same engine reloads
  app->_on_device_changed("GPU");
  posts.drain();
  EXPECT_EQ(loads().size(), 2u);
}

TEST_F(AppLoading, QualityReloadsTheNativeEngineWithTheOtherFile) {
  auto app = start_app();
  EXPECT_EQ(env_get_or("LIRRA_GGUF_FILE", ""), "voxcpm2-q8_0-audiovae-f16.gguf");
  app->_on_quality_changed("High");
  posts.drain();
  EXPECT_EQ(loads().size(), 1u);

  view.statuses.clear();
  app->_on_quality_changed("Light");
  ASSERT_TRUE(posts.run_until([&] { return view.status().starts_with("Ready"); }));
  EXPECT_EQ(app->quant(), "q4_k");
  EXPECT_EQ(settings::get_text("gguf_quant"), "q4_k");
  EXPECT_EQ(env_get_or("LIRRA_GGUF_FILE", ""), "voxcpm2-q4_k-audiovae-f16.gguf");
  EXPECT_EQ(loads().size(), 2u);
  EXPECT_EQ(built().size(), 1u);
}

TEST_F(AppLoading, QualityOnANonNativeBackendSaysSoAndChangesNothing) {
  testing::ScopedEnv in_process("LIRRA_TTS_BACKEND", "voxcpm");
  auto app = make_app();
  app->attach_view(&view);
  app->start();
  posts.drain();
  app->_on_quality_changed("Light");
  EXPECT_EQ(view.status(), "Quality tier applies to the native engine only.");
  EXPECT_EQ(view.quality_choices, std::vector<std::string>{"High"});
  EXPECT_EQ(app->quant(), "q8_0");
  EXPECT_FALSE(settings::get("gguf_quant").is_string());
  EXPECT_EQ(env_get_or("LIRRA_GGUF_FILE", ""), "voxcpm2-q8_0-audiovae-f16.gguf");
  EXPECT_TRUE(loads().empty());
}

TEST_F(AppLoading, SpeedSwitchesEngineTypesAndIsStoredEvenWhenUnchanged) {
  offer_fast_mode();
  auto app = start_app();
  EXPECT_TRUE(app->speed_available());
  app->_on_speed_changed("Standard");
  posts.drain();
  EXPECT_EQ(settings::get_text("tts_backend"), "standard");
  EXPECT_EQ(built().size(), 1u);

  app->_on_speed_changed("Fast");
  EXPECT_TRUE(view.said(
      "Fast mode: keeping the voice model loaded -- faster + smoother while gaming, uses more "
      "VRAM."));
  ASSERT_TRUE(posts.run_until([&] { return loads().size() == 2 && view.status() != ""; }));
  posts.run_until([&] { return view.status().starts_with("Ready"); });
  EXPECT_EQ(app->backend(), "server");
  EXPECT_EQ(settings::get_text("tts_backend"), "server");
  EXPECT_EQ(env_get_or("LIRRA_TTS_BACKEND", ""), "voxcpm_server");
  EXPECT_EQ(built(), (std::vector<std::string>{"voxcpm_cpp", "voxcpm_server"}));
  EXPECT_EQ(script->closes, 1);  // the old engine was closed before the new one was built
}

TEST_F(AppLoading, StartUpSteeringHonoursStoredChoicesUnlessTheEnvironmentDecided) {
  struct Case {
    const char* what;
    bool server_found;
    std::optional<std::string> env_backend;
    std::string location, host, stored_backend;
    std::string expect_env, expect_speed;
  };
  const Case cases[] = {
      {"stored Fast with the server", true, std::nullopt, "local", "", "server", "voxcpm_server",
       "server"},
      {"stored Fast without the server", false, std::nullopt, "local", "", "server", "",
       "standard"},
      {"stored remote with a host", true, std::nullopt, "remote", "10.1.2.3", "server", "remote",
       "server"},
      {"stored remote without a host", false, std::nullopt, "Remote", "", "", "", "standard"},
      {"environment wins over remote and Fast", true, "voxcpm_cpp", "remote", "10.1.2.3", "server",
       "voxcpm_cpp", "server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ScopedEnv backend("LIRRA_TTS_BACKEND", c.env_backend);
    testing::ScopedEnv host("LIRRA_REMOTE_HOST", std::nullopt);
    testing::ScopedEnv server("LIRRA_VOXCPM_SERVER_BIN", std::nullopt);
    if (c.server_found) offer_fast_mode();
    settings::save(Json::object());
    settings::set("synth_location", c.location);
    settings::set("remote_host", c.host);
    settings::set("remote_port", "abc");
    if (!c.stored_backend.empty()) settings::set("tts_backend", c.stored_backend);
    auto app = make_app();
    EXPECT_EQ(env_get_or("LIRRA_TTS_BACKEND", ""), c.expect_env);
    EXPECT_EQ(app->backend(), c.expect_speed);
    EXPECT_EQ(app->speed_available(), c.server_found);
    if (c.expect_env == "remote") {
      EXPECT_EQ(env_get_or("LIRRA_REMOTE_HOST", ""), c.host);
      EXPECT_EQ(env_get_or("LIRRA_REMOTE_PORT", ""), "8765");
      EXPECT_EQ(app->remote_label(), c.host + ":8765");
    }
    server_bin_.reset();
  }
}

TEST_F(AppLoading, AnUnreachableRemoteHostLeavesOnlyTheSynthesisPickerUsable) {
  settings::set("synth_location", "remote");
  settings::set("remote_host", "127.0.0.1");
  settings::set("remote_port", 9);
  settings::set("remote_name", "Studio PC");
  script->failing_backends = {"remote"};
  script->load_error = "connection refused";
  auto app = make_app();
  app->attach_view(&view);
  app->start();
  ASSERT_TRUE(posts.run_until([&] { return !view.notes.empty(); }));
  EXPECT_TRUE(view.said("Connecting to Studio PC..."));
  EXPECT_EQ(view.status(),
            "Remote synthesis unavailable \u2014 switch to \u201cThis PC\u201d, or fix the other "
            "machine (details shown).");
  EXPECT_EQ(view.notes[0].first, "Remote synthesis unavailable");
  EXPECT_EQ(view.notes[0].second,
            "connection refused\n\nOr switch the \u201cSynthesize on\u201d picker to \u201cThis "
            "PC\u201d to synthesize on this machine instead.");
  EXPECT_EQ(view.busy.back(), true);
  EXPECT_EQ(view.synth_picker, std::vector<bool>{true});
  EXPECT_EQ(view.remote_active.back(), true);
  EXPECT_EQ(loads().size(), 1u);  // no local fallback

  // Back to this machine.
  app->_clear_remote_env();
  EXPECT_FALSE(env_get("LIRRA_REMOTE_HOST").has_value());
  EXPECT_EQ(env_get_or("LIRRA_TTS_BACKEND", ""), "voxcpm_cpp");
}

TEST_F(AppLoading, ClosingStopsTheEngineDestroysTheWindowAndExitsEvenDuringALoad) {
  auto app = start_app();
  app->_on_close();
  EXPECT_EQ(script->closes, 1);
  EXPECT_EQ(view.destroyed, 1);
  EXPECT_EQ(exit_codes, std::vector<int>{0});

  // A load that holds the engine does not hold up closing.
  script->hold_loads = true;
  auto other = make_app();
  other->attach_view(&view);
  other->_on_device_changed("GPU");
  ASSERT_TRUE(script->load_gate->wait_entered(1));
  other->_on_close();
  EXPECT_EQ(exit_codes.size(), 2u);
  EXPECT_EQ(view.destroyed, 2);
  script->load_gate->open();
  other.reset();
  posts.drain(0.2);
}

TEST_F(AppLoading, ResultsPostedAfterTheApplicationIsGoneAreDropped) {
  auto app = make_app();
  app->attach_view(&view);
  app->start();
  app.reset();  // the probe and the load post into an application that no longer exists
  const size_t before = view.statuses.size();
  posts.drain(0.5);
  EXPECT_EQ(view.statuses.size(), before);
}

}  // namespace
}  // namespace lirra
