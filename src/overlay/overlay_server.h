#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "overlay/style.h"

namespace lirra::overlay {

inline constexpr int DEFAULT_PORT = 7071;
// start() tries the port and the ten after it.
inline constexpr int PORT_ATTEMPTS = 11;
// Frames a page may leave untaken before it starts losing them.
inline constexpr size_t PAGE_QUEUE_FRAMES = 64;

// A media alert for the page.
struct MediaShow {
  std::filesystem::path file_path;
  std::string kind;  // "video", anything else shows as an image
  std::string position = "center";
  int size = 40;                     // percent of the page width
  double duration = 5.0;             // seconds
  std::optional<std::string> audio;  // WAV bytes
  bool muted = false;
};

// The loopback web server that feeds the caption page to OBS: the page with the current style,
// the clip and media files, and one Server-Sent Events stream per open page. Binds 127.0.0.1 only.
// Every method is thread-safe; speak, show_media, clear and set_style never wait on a page.
class OverlayServer {
 public:
  explicit OverlayServer(int port = DEFAULT_PORT, const Json& style = nullptr);
  ~OverlayServer();
  OverlayServer(const OverlayServer&) = delete;
  OverlayServer& operator=(const OverlayServer&) = delete;

  bool running() const;
  // The port last bound, or the configured port before any start. Every start tries the
  // configured port first.
  int port() const;
  // "http://127.0.0.1:{port}/"
  std::string url() const;
  // Binds the first free port of the eleven and serves; throws lirra::Error when none is free.
  // Nothing when already running.
  void start();
  // Ends every event stream and closes the server. Nothing when not running.
  void stop();

  // A caption (and its clip) for every open page. Empty text without audio sends nothing.
  void speak(std::string_view text, double duration,
             const std::optional<std::string>& audio = std::nullopt,
             const std::optional<std::string>& label = std::nullopt,
             const std::optional<std::string>& kind = std::nullopt);
  // A media alert; nothing when the file is missing.
  void show_media(const MediaShow& media);
  // Hides the caption, the audio and the media on every page.
  void clear();

  Style style() const;
  // Merges the changes (key -> value) over the style, cleans it and restyles every open page.
  void set_style(const Json& changes);

  // Open event streams.
  size_t client_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lirra::overlay
