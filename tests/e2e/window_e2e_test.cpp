// The whole desktop program under a private X server: a user types a line, presses Speak and
// hears it (a stand-in player keeps the WAV it is handed); a global chord mutes speech from
// outside the window; closing the window ends the process at once, also while the engine is still
// loading.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "audio/wav.h"
#include "base/env.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "built_app.h"
#include "cli_host.h"
#include "copying_player.h"
#include "overlay/port_holder.h"
#include "overlay/raw_client.h"
#include "support/pulse_server.h"
#include "test_env.h"
#include "x11_session.h"

// After gtest: Xlib's macros (None, Status) clash with its names.
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace lirra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path APP_DIR = testing::app_dir();
const fs::path MODEL = testing::local_model();
const fs::path FEMALE_1 = testing::preset_clip("female1");
constexpr const char* WINDOW_TITLE = testing::MAIN_WINDOW_TITLE;

// Where the window's controls sit in its 720x820 layout.
constexpr int TEXTBOX_X = 360, TEXTBOX_Y = 300;
constexpr int SPEAK_X = 71, SPEAK_Y = 663;
constexpr int SPEAK_TAB_X = 151, SPEAK_TAB_Y = 68;
constexpr int SETTINGS_TAB_X = 562, SETTINGS_TAB_Y = 68;
constexpr int SYNTH_MENU_X = 245, SYNTH_MENU_Y = 174;
constexpr int SPEED_MENU_X = 450, SPEED_MENU_Y = 145;

// A model hub on loopback that accepts connections and never answers: a download that hangs.
class StallingHub {
 public:
  StallingHub() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        held_.push_back(client);
        ++connections_;
      }
    });
  }
  ~StallingHub() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (const int fd : held_) ::close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> held_;
  std::atomic<int> connections_{0};
};

class WindowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(APP_DIR / "lirra")) << "build the lirra target first";
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  }

  // Everything the program could reach stays on loopback; the data folder is fresh.
  // `line` rendered by lirra-cli with the Female 1 voice outside the window; nullopt (and a
  // failure) when the render fails.
  std::optional<AudioClip> render_outside(const std::string& line) {
    const fs::path wav = data.path() / "expected.wav";
    ProcessSpec say;
    say.program = APP_DIR / "lirra-cli";
    say.args = {"say", line, "--voice-ref", FEMALE_1.string(), "--out", wav.string()};
    say.env = x.env_with({"XDG_DATA_HOME=" + (data.path() / "cli").string(),
                          "LIRRA_GGUF_PATH=" + MODEL.string(), "HF_ENDPOINT=http://127.0.0.1:9"});
    const auto said = run_process(say, 60s);
    if (said.exit_code != 0) {
      ADD_FAILURE() << "lirra-cli say failed: " << said.err;
      return std::nullopt;
    }
    return decode_wav_pcm16(*read_file(wav));
  }

  std::vector<std::string> base_env() const {
    return {"XDG_DATA_HOME=" + data.path().string(),
            "HOME=" + data.path().string(),
            "LIRRA_PLAYER=" + player.script().string(),
            "LIRRA_DISCOVERY_BROADCAST=127.255.255.255",
            "LIRRA_AUTO_UPDATE=0",
            "LIRRA_UPDATE_URL=http://127.0.0.1:9/",
            "LIRRA_TWITCH_BACKEND=http://127.0.0.1:9",
            "HF_ENDPOINT=http://127.0.0.1:9"};
  }

  std::unique_ptr<ChildProcess> start_lirra(std::vector<std::string> extra,
                                            const fs::path& app_dir = APP_DIR) {
    ProcessSpec spec;
    spec.program = app_dir / "lirra";
    spec.env = x.env_with(extra);
    return ChildProcess::start(spec);
  }

  // Closes the window as a window manager would; the process must be gone promptly.
  void close_and_expect_exit(ChildProcess& lirra, const std::string& window) {
    ASSERT_TRUE(x.request_close(window));
    const auto code = lirra.wait_for(3s);
    ASSERT_TRUE(code.has_value()) << "lirra still runs after its window was closed";
    EXPECT_EQ(*code, 0);
  }

  // The stock desktop keymap, where the X server keeps Ctrl+Alt+F1..F12 for itself.
  testing::XvfbSession x;
  TempDir data{"lirra_e2e_data_"};
  testing::CopyingPlayer player;
};

TEST_F(WindowE2E, TypedLineIsSpokenAndClosingEndsTheProcess) {
  auto env = base_env();
  env.push_back("LIRRA_GGUF_PATH=" + MODEL.string());
  auto lirra = start_lirra(env);
  const auto window = x.find_window(WINDOW_TITLE, 20s);
  ASSERT_TRUE(window) << "no main window appeared";
  const auto geometry = x.xdotool({"getwindowgeometry", *window});
  ASSERT_NE(geometry.out.find("720x820"), std::string::npos) << geometry.out;

  const std::string line = "The quick brown fox jumps over the lazy dog, twice on Sunday.";
  x.click(*window, TEXTBOX_X, TEXTBOX_Y);
  x.xdotool({"key", "--clearmodifiers", "ctrl+a"});
  x.xdotool({"type", "--delay", "4", line});

  // Speak stays disabled until the engine is ready; keep pressing until a clip plays.
  std::optional<fs::path> clip;
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (!clip && std::chrono::steady_clock::now() < until && lirra->running()) {
    x.click(*window, SPEAK_X, SPEAK_Y);
    for (int i = 0; i < 15 && !clip; ++i) {
      std::this_thread::sleep_for(100ms);
      clip = player.first_clip();
    }
  }
  ASSERT_TRUE(clip) << "no clip reached the player";

  // The same line through the same engine, voice and loudness step outside the window.
  const auto rendered = render_outside(line);
  ASSERT_TRUE(rendered);
  const AudioClip& expected = *rendered;

  const AudioClip heard = decode_wav_pcm16(*read_file(*clip));
  ASSERT_GT(expected.duration_s(), 1.0);
  EXPECT_EQ(heard.sample_rate, expected.sample_rate);
  EXPECT_NEAR(heard.duration_s(), expected.duration_s(), 0.02)
      << "the played clip is not the typed line";

  close_and_expect_exit(*lirra, *window);
}

TEST_F(WindowE2E, ClosingDuringAModelDownloadEndsTheProcessAtOnce) {
  // A fresh install: the program and its synthesis programs, no model file beside them.
  TempDir install("lirra_e2e_install_");
  fs::copy_file(APP_DIR / "lirra", install.path() / "lirra");
  fs::create_directory_symlink(APP_DIR / "bin", install.path() / "bin");
  fs::create_directory_symlink(APP_DIR / "assets", install.path() / "assets");
  StallingHub hub;
  auto env = base_env();
  env.back() = "HF_ENDPOINT=" + hub.url();
  env.push_back("LIRRA_GGUF_PATH=");
  auto lirra = start_lirra(env, install.path());
  const auto window = x.find_window(WINDOW_TITLE, 20s);
  ASSERT_TRUE(window) << "no main window appeared";
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (hub.connections() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(hub.connections(), 0) << "the engine load never reached the hub";
  close_and_expect_exit(*lirra, *window);
}

// A drop-down list of the window is open: it is one more visible window of the program.
bool popup_open(const testing::XvfbSession& x) {
  const auto windows = x.xdotool({"search", "--onlyvisible", "--class", "^lirra$"});
  return std::count(windows.out.begin(), windows.out.end(), '\n') >= 2;
}

// The user picks Fast under Settings -> Speed: the resident voxcpm-server speaks both lines, so
// no line starts a process. Both programs are wrapped by scripts that record each start.
TEST_F(WindowE2E, FastModeSpeaksLinesWithoutStartingAProcessPerLine) {
  TempDir install("lirra_e2e_fast_");
  const fs::path starts = install.path() / "starts.log";
  fs::copy_file(APP_DIR / "lirra", install.path() / "lirra");
  fs::create_directory_symlink(APP_DIR / "assets", install.path() / "assets");
  fs::create_directory(install.path() / "bin");
  for (const char* program : {"voxcpm_tts", "voxcpm-server"}) {
    testing::write_script(install.path() / "bin" / program,
                          "#!/bin/sh\necho " + std::string(program) + " >> '" + starts.string() +
                              "'\nexec '" + (APP_DIR / "bin" / program).string() + "' \"$@\"\n");
  }
  const fs::path settings = data.path() / "LirraTTS-Data" / "settings.json";

  auto env = base_env();
  env.push_back("LIRRA_GGUF_PATH=" + MODEL.string());
  env.push_back("VOXCPM_SERVER_TEST_LOG=" + (install.path() / "requests.log").string());
  auto lirra = start_lirra(env, install.path());
  const auto window = x.find_window(WINDOW_TITLE, 20s);
  ASSERT_TRUE(window) << "no main window appeared";

  // Settings -> Speed -> Fast (the last entry); the menu opens once the first load is done.
  const auto chose_fast = [&] {
    const auto stored = read_json_file(settings);
    return stored && stored->is_object() && stored->value("tts_backend", "") == "server";
  };
  const auto give_up = std::chrono::steady_clock::now() + 90s;
  while (!chose_fast() && std::chrono::steady_clock::now() < give_up && lirra->running()) {
    x.click(*window, SETTINGS_TAB_X, SETTINGS_TAB_Y);
    x.click(*window, SPEED_MENU_X, SPEED_MENU_Y);
    std::this_thread::sleep_for(300ms);
    if (popup_open(x)) x.xdotool({"key", "End", "Return"});
    for (int i = 0; i < 10 && !chose_fast(); ++i) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(chose_fast()) << "Fast was never stored: " << read_file(settings).value_or("");
  x.click(*window, SPEAK_TAB_X, SPEAK_TAB_Y);

  const auto speak = [&](const std::string& line, std::size_t clips_before) {
    x.click(*window, TEXTBOX_X, TEXTBOX_Y);
    x.xdotool({"key", "--clearmodifiers", "ctrl+a"});
    x.xdotool({"type", "--delay", "4", line});
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (player.clip_count() <= clips_before && std::chrono::steady_clock::now() < until &&
           lirra->running()) {
      x.click(*window, SPEAK_X, SPEAK_Y);  // Speak stays disabled until the engine is ready
      for (int i = 0; i < 15 && player.clip_count() <= clips_before; ++i) {
        std::this_thread::sleep_for(100ms);
      }
    }
    return player.clip_count() > clips_before;
  };
  ASSERT_TRUE(speak("The first line goes through the resident server.", 0));
  ASSERT_TRUE(speak("And the second line starts nothing at all.", 1));

  // The server logs a request after replying, and a repeated click may have queued the first
  // line twice (the second copy comes from the cache): wait for the second line's request.
  const auto speech_requests = [&] {
    const auto lines = split_lines(read_file(install.path() / "requests.log").value_or(""));
    return std::count(lines.begin(), lines.end(), "POST /v1/audio/speech 200");
  };
  const auto logged_by = std::chrono::steady_clock::now() + 60s;
  while (speech_requests() < 2 && std::chrono::steady_clock::now() < logged_by) {
    std::this_thread::sleep_for(100ms);
  }
  const auto requests = split_lines(read_file(install.path() / "requests.log").value_or(""));
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /v1/voices 201"), 1);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /v1/audio/speech 200"), 2);
  EXPECT_EQ(read_file(starts), "voxcpm-server\n") << "a line started a process";
  close_and_expect_exit(*lirra, *window);
}

// Whether some X client holds a Ctrl+Alt chord: a grab of our own is refused then.
bool chord_held(const std::string& display, KeySym key, unsigned mods = ControlMask | ShiftMask) {
  static int last_error = Success;
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
    last_error = event->error_code;
    return 0;
  });
  last_error = Success;
  const KeyCode code = XKeysymToKeycode(dpy, key);
  XGrabKey(dpy, code, mods, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  const bool held = last_error == BadAccess;
  XUngrabKey(dpy, code, mods, DefaultRootWindow(dpy));
  XSync(dpy, False);
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  return held;
}

// Pixels of one exact colour in a window, as the X server shows it.
int pixels_of_colour(const std::string& display, const std::string& window, unsigned long rgb) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return 0;
  XWindowAttributes attrs{};
  const Window target = static_cast<Window>(std::stoul(window));
  int count = 0;
  if (XGetWindowAttributes(dpy, target, &attrs)) {
    if (XImage* image =
            XGetImage(dpy, target, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap)) {
      for (int y = 0; y < attrs.height; ++y) {
        for (int x = 0; x < attrs.width; ++x) count += (XGetPixel(image, x, y) & 0xFFFFFF) == rgb;
      }
      XDestroyImage(image);
    }
  }
  XCloseDisplay(dpy);
  return count;
}

// A streamer with global hotkeys on presses the mute chord with the window in the background. The
// shipped chords (Ctrl+Shift+F8..F11) work on a stock X desktop.
TEST_F(WindowE2E, TheMuteChordMutesSpeechFromAnywhereOnTheDesktop) {
  const fs::path settings = data.path() / "LirraTTS-Data" / "settings.json";
  fs::create_directories(settings.parent_path());
  write_file_atomic(settings, R"({"global_hotkeys": true})");
  auto env = base_env();
  env.push_back("LIRRA_GGUF_PATH=" + MODEL.string());
  auto lirra = start_lirra(env);
  const auto window = x.find_window(WINDOW_TITLE, 20s);
  ASSERT_TRUE(window) << "no main window appeared";
  const auto until = std::chrono::steady_clock::now() + 30s;
  const auto all_held = [&] {
    return chord_held(x.display(), XK_F8) && chord_held(x.display(), XK_F9) &&
           chord_held(x.display(), XK_F10) && chord_held(x.display(), XK_F11);
  };
  while (!all_held() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(all_held()) << "lirra never grabbed Ctrl+Shift+F8..F11";
  constexpr unsigned long DANGER_DIM = 0x8B2E2E;  // the muted button's fill
  EXPECT_EQ(pixels_of_colour(x.display(), *window, DANGER_DIM), 0);

  x.xdotool({"key", "ctrl+shift+F8"});
  bool muted = false;
  while (!muted && std::chrono::steady_clock::now() < until + 30s) {
    std::this_thread::sleep_for(100ms);
    muted = read_file(settings).value_or("").find(R"("tts_enabled": false)") != std::string::npos;
  }
  ASSERT_TRUE(muted) << read_file(settings).value_or("");
  // The bottom bar's button turns "TTS: Muted", filled with the dim danger colour.
  int muted_pixels = 0;
  const auto paint_until = std::chrono::steady_clock::now() + 10s;
  while (muted_pixels < 300 && std::chrono::steady_clock::now() < paint_until) {
    std::this_thread::sleep_for(100ms);
    muted_pixels = pixels_of_colour(x.display(), *window, DANGER_DIM);
  }
  EXPECT_GE(muted_pixels, 300);
  close_and_expect_exit(*lirra, *window);
}

// Logging out ends the X server under a window whose global hotkeys are on. The program ends as Qt
// ends it when its display goes away (exit code 1), without a crash and, in the sanitizer build,
// without a report. Ten runs: the fault this guards against struck in about half of them.
TEST(WindowXServerGone, WithHotkeysOnTheProgramEndsCleanlyEveryTime) {
  TempDir data("lirra_e2e_xgone_");
  const fs::path settings = data.path() / "LirraTTS-Data" / "settings.json";
  fs::create_directories(settings.parent_path());
  write_file_atomic(settings, R"({"global_hotkeys": true})");
  for (int run = 1; run <= 10; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto x = std::make_unique<testing::XvfbSession>();
    ASSERT_TRUE(x->ok()) << "Xvfb did not start";
    const fs::path err = data.path() / ("stderr_" + std::to_string(run) + ".txt");
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", "exec \"$0\" 2>\"$1\"", (APP_DIR / "lirra").string(), err.string()};
    spec.env =
        x->env_with({"XDG_DATA_HOME=" + data.path().string(), "HOME=" + data.path().string(),
                     "LIRRA_DISCOVERY_BROADCAST=127.255.255.255", "LIRRA_AUTO_UPDATE=0",
                     "LIRRA_UPDATE_URL=http://127.0.0.1:9/",
                     "LIRRA_TWITCH_BACKEND=http://127.0.0.1:9", "HF_ENDPOINT=http://127.0.0.1:9"});
    auto lirra = ChildProcess::start(spec);
    ASSERT_TRUE(testing::wait_until([&] { return chord_held(x->display(), XK_F8); }, 90s))
        << "lirra never grabbed its chords";
    x.reset();  // the X server ends, as at logout
    const auto code = lirra->wait_for(60s);
    ASSERT_TRUE(code.has_value()) << "lirra kept running without its X server";
    const std::string report = read_file(err).value_or("");
    EXPECT_EQ(*code, 1) << report;
    for (const char* fault : {"Sanitizer", "runtime error", "double free", "corruption"}) {
      EXPECT_EQ(report.find(fault), std::string::npos) << report;
    }
  }
}

// Closes a dialog of the program by its title with a key; true when there was one.
bool dismiss(const testing::XvfbSession& x, const std::string& title, const std::string& key) {
  const auto dialog = x.find_window(title, 300ms);
  if (!dialog) return false;
  x.xdotool({"windowfocus", "--sync", *dialog});
  x.xdotool({"key", key});
  return true;
}

// A second machine hosts synthesis (lirra-cli host, with a pairing code); the user picks it
// under "Synthesize on:", types the code, and the typed line comes back rendered by the host.
TEST_F(WindowE2E, ALineIsSpokenThroughAHostPickedInTheSettings) {
  TempDir host_data("lirra_e2e_host_");
  testing::CliHost host(
      {"--port", "0", "--code", "e2e-pair-7"},
      x.env_with({"XDG_DATA_HOME=" + host_data.path().string(), "LIRRA_GGUF_PATH=" + MODEL.string(),
                  "LIRRA_DISCOVERY_BROADCAST=127.255.255.255", "HF_ENDPOINT=http://127.0.0.1:9"}));
  const auto port = host.wait_port();
  ASSERT_TRUE(port) << host.output();

  auto env = base_env();
  env.push_back("LIRRA_GGUF_PATH=" + MODEL.string());
  auto lirra = start_lirra(env);
  const auto window = x.find_window(WINDOW_TITLE, 20s);
  ASSERT_TRUE(window) << "no main window appeared";

  // The picker is usable once the first engine load is done and the host has been heard: open
  // it, take the entry after "This PC", and answer the pairing-code prompt.
  const auto pick_host = [&](std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until && lirra->running()) {
      x.click(*window, SETTINGS_TAB_X, SETTINGS_TAB_Y);
      x.click(*window, SYNTH_MENU_X, SYNTH_MENU_Y);
      std::this_thread::sleep_for(300ms);
      // Keys only go to an open list: a disabled picker opens none, and the keys would land on
      // whatever else has the focus.
      if (popup_open(x)) {
        x.xdotool({"key", "Home", "Down", "Return"});
        if (const auto prompt = x.find_window("^Pairing code$", 2s)) {
          x.xdotool({"windowfocus", "--sync", *prompt});
          std::this_thread::sleep_for(500ms);  // the text field takes the focus
          x.xdotool({"type", "--delay", "20", "e2e-pair-7"});
          x.xdotool({"key", "Return"});
          return true;
        }
      }
      // Not heard yet (the manual entry opened instead), or the picker was still disabled.
      dismiss(x, "^Remote synthesis$", "Escape");
      std::this_thread::sleep_for(1s);
    }
    return false;
  };
  ASSERT_TRUE(pick_host(std::chrono::steady_clock::now() + 90s))
      << "the pairing-code prompt never appeared";

  const std::string line = "Rendered on the other machine, then played here.";
  x.click(*window, SPEAK_TAB_X, SPEAK_TAB_Y);
  x.click(*window, TEXTBOX_X, TEXTBOX_Y);
  x.xdotool({"key", "--clearmodifiers", "ctrl+a"});
  x.xdotool({"type", "--delay", "4", line});
  std::optional<fs::path> clip;
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (!clip && std::chrono::steady_clock::now() < until && lirra->running()) {
    // A loaded machine may have lost a keystroke of the code: the failed load's warning says
    // so, and the host is picked again.
    if (dismiss(x, "^Remote synthesis unavailable$", "Return")) {
      ASSERT_TRUE(pick_host(until)) << "the pairing-code prompt never came back";
      x.click(*window, SPEAK_TAB_X, SPEAK_TAB_Y);
    }
    x.click(*window, SPEAK_X, SPEAK_Y);
    for (int i = 0; i < 15 && !clip; ++i) {
      std::this_thread::sleep_for(100ms);
      clip = player.first_clip();
    }
  }
  ASSERT_TRUE(clip)
      << "no clip reached the player; windows: "
      << x.xdotool({"search", "--onlyvisible", "--class", "^lirra$", "getwindowname", "%@"}).out;

  // The host rendered it: its log has the line, and the clip matches the same line rendered
  // through the host from the command line.
  const std::string host_log =
      read_file(host_data.path() / "LirraTTS-Data" / "lirra.log").value_or("");
  EXPECT_NE(host_log.find("start: chars=" + std::to_string(line.size()) + " ref=True"),
            std::string::npos)
      << host_log;
  const fs::path expected_wav = data.path() / "expected.wav";
  ProcessSpec say;
  say.program = APP_DIR / "lirra-cli";
  say.args = {"say",         line,
              "--voice-ref", FEMALE_1.string(),
              "--out",       expected_wav.string(),
              "--remote",    "127.0.0.1:" + std::to_string(*port),
              "--key",       "e2e-pair-7"};
  say.env = x.env_with(
      {"XDG_DATA_HOME=" + (data.path() / "cli").string(), "HF_ENDPOINT=http://127.0.0.1:9"});
  const auto said = run_process(say, 60s);
  ASSERT_EQ(said.exit_code, 0) << said.err;
  const AudioClip heard = decode_wav_pcm16(*read_file(*clip));
  const AudioClip expected = decode_wav_pcm16(*read_file(expected_wav));
  EXPECT_EQ(heard.sample_rate, expected.sample_rate);
  EXPECT_NEAR(heard.duration_s(), expected.duration_s(), 0.02);

  close_and_expect_exit(*lirra, *window);
}

// Without a display Qt gives up; the reason is left in error.log beside the program.
TEST(WindowStart, FailureToOpenTheWindowIsRecordedInErrorLog) {
  TempDir app_dir("lirra_e2e_app_");
  fs::copy_file(APP_DIR / "lirra", app_dir.path() / "lirra");
  fs::permissions(app_dir.path() / "lirra", fs::perms::owner_all);
  int n = 400;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
  ProcessSpec spec;
  spec.program = app_dir.path() / "lirra";
  std::vector<std::string> env;
  for (const auto& entry : env_snapshot()) {
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("QT_QPA_PLATFORM=") &&
        !entry.starts_with("WAYLAND_DISPLAY=")) {
      env.push_back(entry);
    }
  }
  env.push_back("DISPLAY=:" + std::to_string(n));
  spec.env = env;
  const auto run = run_process(spec, 30s);
  EXPECT_NE(run.exit_code, 0);
  const auto log = read_file(app_dir.path() / "error.log");
  ASSERT_TRUE(log.has_value()) << run.err;
  EXPECT_TRUE(log->starts_with("Window failed: ")) << *log;
}

}  // namespace
}  // namespace lirra

namespace lirra {
namespace {

// The overlay switched on: a line spoken from the window shows its words in a real browser
// page, which also fetches the line's clip.
TEST_F(WindowE2E, SpokenLineShowsOnTheOverlayPageWithItsAudio) {
  int base = 0;
  {
    const testing::PortHolder probe(11);
    base = probe.first();
  }
  const fs::path data_dir = data.path() / "LirraTTS-Data";
  fs::create_directories(data_dir);
  write_file_atomic(data_dir / "settings.json", R"({"overlay_enabled": true, "overlay_port": )" +
                                                    std::to_string(base) +
                                                    R"(, "audio_output": "both"})");
  auto env = base_env();
  env.push_back("LIRRA_GGUF_PATH=" + MODEL.string());
  auto lirra = start_lirra(env);
  const auto window = x.find_window(WINDOW_TITLE, 20s);
  ASSERT_TRUE(window) << "no main window appeared";

  // The switch was stored on: the server comes up right after the window's first frame; find
  // the port it bound.
  std::optional<int> port;
  testing::wait_until(
      [&] {
        for (int p = base; p < base + 11 && !port; ++p) {
          const auto reply = testing::request(p, "GET", "/overlay");
          if (reply.status == 200 && reply.body.find("Lirra overlay") != std::string::npos) {
            port = p;
          }
        }
        return port.has_value();
      },
      20s);
  ASSERT_TRUE(port) << "no overlay server answered";

  const fs::path ready = data.path() / "page.ready";
  ProcessResult page;
  std::thread browser([&] {
    ProcessSpec node;
    node.program = LIRRA_NODE_PROGRAM;
    node.args = {LIRRA_WINDOW_PAGE_SCRIPT, "http://127.0.0.1:" + std::to_string(*port) + "/",
                 ready.string()};
    node.env = x.env_with({"LIRRA_NODE_MODULES=" + std::string(LIRRA_NODE_MODULES)});
    page = run_process(node, 200s);
  });
  const auto until_ready = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(ready) && std::chrono::steady_clock::now() < until_ready) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(fs::exists(ready)) << "the page did not open";

  const std::string line = "Captions for the stream tonight";
  x.click(*window, TEXTBOX_X, TEXTBOX_Y);
  x.xdotool({"key", "--clearmodifiers", "ctrl+a"});
  x.xdotool({"type", "--delay", "4", line});
  // Speak stays disabled until the engine is ready; keep pressing until a clip plays.
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (!player.first_clip() && std::chrono::steady_clock::now() < until && lirra->running()) {
    x.click(*window, SPEAK_X, SPEAK_Y);
    for (int i = 0; i < 15 && !player.first_clip(); ++i) std::this_thread::sleep_for(100ms);
  }
  browser.join();
  EXPECT_EQ(page.exit_code, 0) << page.err;
  EXPECT_NE(page.out.find("WORDS: " + line), std::string::npos) << page.out;
  EXPECT_NE(page.out.find("AUDIO: /audio/1.wav"), std::string::npos) << page.out;
  EXPECT_TRUE(player.first_clip()) << "\"Both\" plays on the speakers too";

  close_and_expect_exit(*lirra, *window);
}

}  // namespace
}  // namespace lirra

namespace lirra {
namespace {

// The environment of a window that plays through its own output, not the recording player.
std::vector<std::string> without_forced_player(std::vector<std::string> env) {
  std::erase_if(env, [](const std::string& e) { return e.starts_with("LIRRA_PLAYER="); });
  env.push_back("LIRRA_GGUF_PATH=" + MODEL.string());
  return env;
}

// Types a line and presses Speak until `heard` says it arrived (Speak stays disabled until the
// engine is ready).
bool speak_until(const testing::XvfbSession& x, ChildProcess& lirra, const std::string& window,
                 const std::string& line, const std::function<bool()>& heard) {
  x.click(window, TEXTBOX_X, TEXTBOX_Y);
  x.xdotool({"key", "--clearmodifiers", "ctrl+a"});
  x.xdotool({"type", "--delay", "4", line});
  const auto until = std::chrono::steady_clock::now() + 90s;
  while (!heard() && std::chrono::steady_clock::now() < until && lirra.running()) {
    x.click(window, SPEAK_X, SPEAK_Y);
    for (int i = 0; i < 20 && !heard(); ++i) std::this_thread::sleep_for(100ms);
  }
  return heard();
}

// "Speech output" is sink B of a PulseAudio server of the test's own: the typed line is heard on
// B, with the clip's own energy envelope, and sink A stays silent.
TEST_F(WindowE2E, TheTypedLineIsHeardOnTheChosenSpeechOutputOnly) {
  const testing::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.failure();
  const std::string line = "Only the second sink hears this line tonight.";
  const auto rendered = render_outside(line);
  ASSERT_TRUE(rendered);
  const AudioClip& expected = *rendered;

  const fs::path data_dir = data.path() / "LirraTTS-Data";
  fs::create_directories(data_dir);
  write_file_atomic(data_dir / "settings.json", R"({"speech_output_device": "lirra_b"})");
  auto env = without_forced_player(base_env());
  for (const auto& entry : pulse.env()) env.push_back(entry);
  testing::MonitorRecorder a(pulse, testing::PulseServer::SINK_A);
  testing::MonitorRecorder b(pulse, testing::PulseServer::SINK_B);
  ASSERT_TRUE(a.wait_started() && b.wait_started());
  auto lirra = start_lirra(env);
  const auto window = x.find_window(WINDOW_TITLE, 20s);
  ASSERT_TRUE(window) << "no main window appeared";

  const auto loudest = [](const testing::MonitorRecorder& r) {
    return testing::peak_energy(testing::energy_envelope(r.samples(), testing::MONITOR_RATE));
  };
  ASSERT_TRUE(speak_until(x, *lirra, *window, line, [&] { return loudest(b) > 0.05; }))
      << "sink B never heard the line";
  ASSERT_TRUE(b.wait_for_more(expected.duration_s() + 1.0));
  ASSERT_TRUE(a.wait_for_more(0.1));
  const auto match =
      testing::best_match(testing::energy_envelope(b.samples(), testing::MONITOR_RATE),
                          testing::energy_envelope(expected.samples, expected.sample_rate));
  EXPECT_GT(match.correlation, 0.8) << "what sink B heard is not the typed line";
  EXPECT_LT(loudest(a), 0.01) << "sink A heard the line";
  close_and_expect_exit(*lirra, *window);
}

// No sound server at all: the line still reaches the external player (found on the search path
// as pw-play), and lirra.log says why.
TEST_F(WindowE2E, WithoutASoundServerTheExternalPlayerSpeaksAndTheLogSaysWhy) {
  const TempDir bin("lirra_e2e_bin_");
  fs::create_symlink(player.script(), bin.path() / "pw-play");
  auto env = without_forced_player(base_env());
  env.push_back("PULSE_SERVER=unix:" + (data.path() / "no-server").string());
  env.push_back("PATH=" + bin.path().string() + ":/usr/bin:/bin");
  auto lirra = start_lirra(env);
  const auto window = x.find_window(WINDOW_TITLE, 20s);
  ASSERT_TRUE(window) << "no main window appeared";
  ASSERT_TRUE(speak_until(x, *lirra, *window, "Is anybody out there?", [&] {
    return player.first_clip().has_value();
  })) << "no clip reached the fallback player";
  const std::string log = read_file(data.path() / "LirraTTS-Data" / "lirra.log").value_or("");
  EXPECT_NE(log.find("audio: no output device could be opened ("), std::string::npos) << log;
  close_and_expect_exit(*lirra, *window);
}

}  // namespace
}  // namespace lirra
