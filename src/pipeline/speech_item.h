#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lirra {

// The voice of a queued line, in three states that must stay apart: a reference clip, no
// reference at all (the Random voice: the engine picks a new speaker), and "whatever voice the
// picker shows when the line is rendered".
class VoiceRef {
 public:
  // The default: the voice selected when the line is rendered.
  VoiceRef() = default;
  static VoiceRef current() { return VoiceRef(); }
  static VoiceRef random() { return VoiceRef(State::Random, {}); }
  static VoiceRef clip(std::filesystem::path path) {
    return VoiceRef(State::Clip, std::move(path));
  }
  // A clip when given one, else the Random voice.
  static VoiceRef from_optional(const std::optional<std::filesystem::path>& path) {
    return path ? clip(*path) : random();
  }

  bool is_current() const { return state_ == State::Current; }
  bool is_random() const { return state_ == State::Random; }
  bool is_clip() const { return state_ == State::Clip; }
  // The clip path; empty unless is_clip().
  const std::filesystem::path& path() const { return path_; }
  // Clip -> its path, Random -> nullopt. Do not call on the current-voice marker.
  std::optional<std::filesystem::path> as_optional() const {
    return is_clip() ? std::optional(path_) : std::nullopt;
  }

  bool operator==(const VoiceRef&) const = default;

 private:
  enum class State { Current, Random, Clip };
  VoiceRef(State state, std::filesystem::path path) : state_(state), path_(std::move(path)) {}
  State state_ = State::Current;
  std::filesystem::path path_;
};

// A media alert as the speech worker shows it.
struct MediaAlert {
  std::string name;
  std::filesystem::path path;
  std::string kind;  // "image" or "video"
  std::string position = "center";
  int size = 40;          // percent of the overlay's width
  double duration = 5.0;  // show time in seconds; 0 = the clip's own length
  double natural = 0.0;   // a video's own length in seconds; 0 when unknown
  std::string sound;      // paired sound name; "" for none

  // Show time: duration, else natural length, else 5 s; never above 60 s.
  double display_duration() const;
};

inline constexpr double MEDIA_DEFAULT_SECONDS = 5.0;
inline constexpr double MEDIA_MAX_SECONDS = 60.0;

enum class ItemKind { Tts, Sound, Media };

// Where a queued item came from.
enum class ItemSource { Typed, Twitch, YouTube, Reward, Bits, Test, Lan, Hotkey, Api };
// "typed", "twitch", "youtube", "reward", "bits", "test", "lan", "hotkey", "api".
const char* source_name(ItemSource source);
// "Typed", "Twitch", "YouTube", "Reward", "Bits", "Test", "LAN", "Hotkey", "API".
const char* source_label(ItemSource source);

// Who and what an item belongs to: the queue panel shows it, moderation matches on it.
struct ItemOrigin {
  ItemSource source = ItemSource::Typed;
  std::string service;      // "twitch" or "youtube" for an item from a stream; "" otherwise
  std::string viewer;       // the viewer's key: their login (YouTube: channel id); "" for none
  std::string viewer_name;  // the viewer's display name
  std::string message_id;   // the service's id of the chat message; "" when it has none

  static ItemOrigin of(ItemSource source) {
    ItemOrigin origin;
    origin.source = source;
    return origin;
  }
  bool operator==(const ItemOrigin&) const = default;
};

using ItemId = std::uint64_t;

// One record on the speech queue.
struct SpeechItem {
  ItemKind kind = ItemKind::Tts;
  ItemId id = 0;  // given by the queue when the item enters it (or is dropped on the way)
  ItemOrigin origin;
  // Called exactly once by the worker for every item it takes off the queue.
  std::function<void(bool)> on_done;

  // Tts
  std::string text;   // the full line; what the overlay captions
  VoiceRef ref;       // defaults to the current-voice marker
  double gain = 1.0;  // the voice's (or the sound's) own gain, 0..2
  std::optional<std::string> ev_kind;
  std::optional<std::string> label;
  std::vector<std::string> parts;  // two or more segments rendered apart and joined

  // Sound
  std::filesystem::path path;
  std::string name;  // the sound's library name, as the queue panel shows it

  // Media
  std::optional<MediaAlert> media;
  std::optional<std::filesystem::path> sound_path;
  double sound_gain = 1.0;

  static SpeechItem tts(std::string text, VoiceRef ref = VoiceRef::current(), double gain = 1.0);
  static SpeechItem sound(std::filesystem::path path, double gain = 1.0);
  static SpeechItem media_alert(MediaAlert media, std::optional<std::filesystem::path> sound_path,
                                double sound_gain = 1.0);
};

}  // namespace lirra
