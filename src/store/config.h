#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>

// The master tables of settings keys and environment variables, with their read rules.
namespace lirra::config {

// ---- Environment variables ----
inline constexpr const char* ENV_TTS_BACKEND = "LIRRA_TTS_BACKEND";
inline constexpr const char* ENV_REMOTE_HOST = "LIRRA_REMOTE_HOST";
inline constexpr const char* ENV_REMOTE_PORT = "LIRRA_REMOTE_PORT";
inline constexpr const char* ENV_REMOTE_KEY = "LIRRA_REMOTE_KEY";
inline constexpr const char* ENV_HOST_CODE = "LIRRA_HOST_CODE";
inline constexpr const char* ENV_GGUF_FILE = "LIRRA_GGUF_FILE";
inline constexpr const char* ENV_GGUF_REPO = "LIRRA_GGUF_REPO";
inline constexpr const char* ENV_GGUF_PATH = "LIRRA_GGUF_PATH";
inline constexpr const char* ENV_VOXCPM_MODEL = "LIRRA_VOXCPM_MODEL";
inline constexpr const char* ENV_VOXCPM_CPP_BIN = "LIRRA_VOXCPM_CPP_BIN";
inline constexpr const char* ENV_VOXCPM_SERVER_BIN = "LIRRA_VOXCPM_SERVER_BIN";
inline constexpr const char* ENV_SYNTH_TIMEOUT = "LIRRA_SYNTH_TIMEOUT";
inline constexpr const char* ENV_GPU_SYNTH_TIMEOUT = "LIRRA_GPU_SYNTH_TIMEOUT";
inline constexpr const char* ENV_TTS_CACHE = "LIRRA_TTS_CACHE";
inline constexpr const char* ENV_TTS_CACHE_MB = "LIRRA_TTS_CACHE_MB";
inline constexpr const char* ENV_WHISPER_BIN = "LIRRA_WHISPER_BIN";
inline constexpr const char* ENV_WHISPER_MODEL = "LIRRA_WHISPER_MODEL";
inline constexpr const char* ENV_WHISPER_REPO = "LIRRA_WHISPER_REPO";
inline constexpr const char* ENV_WHISPER_FILE = "LIRRA_WHISPER_FILE";
inline constexpr const char* ENV_UPDATE_URL = "LIRRA_UPDATE_URL";
inline constexpr const char* ENV_AUTO_UPDATE = "LIRRA_AUTO_UPDATE";
inline constexpr const char* ENV_TWITCH_BACKEND = "LIRRA_TWITCH_BACKEND";
inline constexpr const char* ENV_TWITCH_SESSION_FILE = "LIRRA_TWITCH_SESSION_FILE";
inline constexpr const char* ENV_YOUTUBE_SESSION_FILE = "LIRRA_YOUTUBE_SESSION_FILE";
inline constexpr const char* ENV_TWITCH_DEV = "LIRRA_TWITCH_DEV";
inline constexpr const char* ENV_BITS_FILE = "LIRRA_BITS_FILE";
inline constexpr const char* ENV_PLAYER = "LIRRA_PLAYER";
inline constexpr const char* ENV_DISCOVERY_BROADCAST = "LIRRA_DISCOVERY_BROADCAST";
inline constexpr const char* ENV_DISCOVERY_PORT = "LIRRA_DISCOVERY_PORT";
inline constexpr const char* ENV_STREAM_SILENCE_S = "LIRRA_STREAM_SILENCE_S";

// Build settings: default hub repositories, the release feed and the stream backend.
inline constexpr const char* DEFAULT_GGUF_REPO = "tolvar/VoxCPM2-GGUF";
inline constexpr const char* DEFAULT_WHISPER_REPO = "ggerganov/whisper.cpp";
inline constexpr const char* DEFAULT_UPDATE_URL = "https://lirra.app/updates";
inline constexpr const char* DEFAULT_STREAM_BACKEND = "https://backend.lirra.app";

// ---- Settings keys with their defaults ----
inline constexpr long long DEFAULT_REMOTE_PORT = 8765;
inline constexpr long long DEFAULT_OVERLAY_PORT = 7071;
inline constexpr const char* DEFAULT_QUANT = "q8_0";

// Keyed values with the read rules of the master table. Each reads the settings file afresh.
std::string synth_location();  // lower-cased, default "local"
std::string remote_host();     // default ""
long long remote_port();       // not an integer -> 8765
std::string remote_key();      // default ""; the code of older settings only
// The pairing code kept for the host at host:port ("" when none). Codes live in "remote_keys"
// ({"host:port": code}); the single "remote_key" of older settings counts for the host it was
// stored with ("remote_host", "remote_port") and no other.
std::string remote_code_for(const std::string& host, long long port);
// Keeps `code` for host:port only (an empty code forgets it); moves an older single code to its
// host first.
void set_remote_code(const std::string& host, long long port, const std::string& code);
std::string remote_name();                 // default ""
std::optional<std::string> tts_backend();  // absent when never written
bool host_mode();
bool host_require_code();
std::string host_server_key();
bool tts_enabled();                   // default true
long long overlay_port();             // default 7071
bool overlay_enabled();               // default false
std::string audio_output();           // lower-cased; not app/overlay/both -> "app"
double tts_volume();                  // default 1.0, clamped to 0..1
std::string speech_output_device();   // a device's stable id; "" (the default) = system default
std::string alerts_output_device();   // the same for sounds, media alerts and Bits alerts
std::optional<std::string> device();  // absent when never chosen
std::string gguf_quant();             // not "q8_0"/"q4_k" -> "q8_0"
bool global_hotkeys();
std::optional<std::string> voice();

// Read rules on their own, for values that come from elsewhere.
std::string audio_output_rule(const std::string& stored);
std::string quant_rule(const std::string& stored);

// The 23 overlay style keys (stored as "overlay_" + key) with their defaults, in order.
inline constexpr std::array<std::pair<const char*, const char*>, 23> OVERLAY_STYLE_DEFAULTS{{
    {"position", "middle"},       {"text_align", "center"},       {"rows", "2"},
    {"max_width", "92"},          {"font_size", "medium"},        {"font_px", "0"},
    {"font_family", "Segoe UI"},  {"font_weight", "800"},         {"uppercase", "off"},
    {"text_color", "#e9ecf5"},    {"highlight_color", "#8be9fd"}, {"bg_enabled", "off"},
    {"bg_color", "#000000"},      {"bg_opacity", "60"},           {"outline_width", "0"},
    {"outline_color", "#000000"}, {"highlight_pop", "on"},        {"reveal", "karaoke"},
    {"hold_seconds", "2.5"},      {"tail_seconds", "1.2"},        {"fade_seconds", "0.25"},
    {"kind_colors", "off"},       {"show_label", "off"},
}};

// The 13 hotkey actions with their default combos, in the order of the hotkey list: the
// Ctrl+Alt chords where the system delivers them (Windows), the Ctrl+Shift ones on X11, whose
// stock keymap turns Ctrl+Alt+F1..F12 into virtual-terminal switches.
struct HotkeyDefault {
  const char* action;
  const char* ctrl_alt;
  const char* ctrl_shift;
};
inline constexpr std::array<HotkeyDefault, 13> HOTKEY_DEFAULTS{{
    {"disable_rewards", "ctrl+alt+f9", "ctrl+shift+f9"},
    {"enable_rewards", "ctrl+alt+f10", "ctrl+shift+f10"},
    {"toggle_rewards", "ctrl+alt+f11", "ctrl+shift+f11"},
    {"toggle_tts", "ctrl+alt+f8", "ctrl+shift+f8"},
    {"read_chat", "", ""},
    {"read_redemption", "", ""},
    {"read_cheer", "", ""},
    {"read_sub", "", ""},
    {"read_follow", "", ""},
    {"read_superchat", "", ""},
    {"read_member", "", ""},
    {"ttsonly_twitch", "", ""},
    {"ttsonly_youtube", "", ""},
}};

// Event kinds that have per-kind reading switches.
inline constexpr std::array<const char*, 8> EVENT_KINDS{
    "chat", "redemption", "cheer", "sub", "follow", "extension", "superchat", "member"};

}  // namespace lirra::config
