#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lirra {

// A spoken line (or a sound) for the caption overlay.
struct OverlaySpeech {
  std::string text;                // empty for a sound
  double duration = 0.0;           // seconds
  std::optional<std::string> wav;  // the clip with its gain baked in, when the overlay plays audio
  std::optional<std::string> label;  // the viewer's name
  std::optional<std::string> ev_kind;
};

// A media alert for the overlay.
struct OverlayMedia {
  std::filesystem::path path;
  std::string kind;
  std::string position;
  int size = 40;
  double duration = 0.0;
  std::optional<std::string> sound_wav;
  bool muted = false;  // keep the clip's own soundtrack silent
};

// Where the speech worker sends captions and media. The default does nothing and never runs,
// which is what the application has while no overlay server is attached.
class OverlaySink {
 public:
  virtual ~OverlaySink() = default;
  // The server is up and serving pages.
  virtual bool running() const { return false; }
  virtual void speak(const OverlaySpeech& /*speech*/) {}
  virtual void show_media(const OverlayMedia& /*media*/) {}
  // Hides whatever is shown.
  virtual void clear() {}
};

}  // namespace lirra
