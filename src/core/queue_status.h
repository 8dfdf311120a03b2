#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "pipeline/queue_model.h"
#include "pipeline/speech_item.h"
#include "pipeline/speech_queue.h"

// Every status-line text about the speech queue, in one place: what plays, what was dropped,
// what the streamer's queue operations and a moderator's actions did, a redemption's outcome.
namespace lirra::queue_text {

inline constexpr const char* DONE = "Done.";
inline constexpr const char* TYPED_LINE = "Speaking: typed line";
inline constexpr const char* RESUMED = "Queue resumed.";
inline constexpr const char* NOT_REPLAYABLE = "That item can no longer be played again.";
inline constexpr const char* MUTE_LIST_FULL =
    "The session's mute list is full -- unmute someone first.";
inline constexpr const char* DELETE_WITHOUT_ID =
    "Moderation: a delete without a message id -- ignored.";

// "Twitch" / "YouTube" for a service id, "" for anything else.
std::string service_label(const std::string& service);
// A name from outside as a status line (or the log) may show it: control characters out, at
// most `limit` characters.
std::string shown_name(const std::string& name, size_t limit = 40);
// The viewer's display name, else their login (shown_name'd); "" for none.
std::string who(const ItemOrigin& origin);

// "Speaking: Ann (Twitch)", "Playing sound: Horn", "Playing media alert: Confetti", ...
std::string now_playing(const QueueEntry& entry);
// A line dropped on its way to the queue; "" when the drop needs no text of its own.
std::string dropped(const QueueEntry& entry, ItemEnd why);

std::string paused(size_t waiting);
std::string cleared(size_t count);
std::string removal(SpeechQueue::Removal result);
std::string replayed(const QueueEntry& entry);
std::string muted(const std::string& name);
std::string unmuted(const std::string& name);

// A moderation frame that cannot be acted on: "" when it can.
std::string moderation_refusal(const std::string& action, const std::optional<std::string>& login,
                               size_t login_limit);
// What a moderation frame did.
std::string moderation_done(const std::string& action, const std::string& name,
                            const SpeechQueue::Dropped& dropped);
// The lirra.log line of a moderation action: "dropped N item(s) of LOGIN".
std::string moderation_log(size_t count, const std::string& login);

// "Reward “Say it” for Ann: fulfilled." / "...: refunded."
std::string reward_outcome(const std::string& reward, const std::string& name, bool fulfilled);

// What the status line says while something plays: an idle text ("Ready…", "Done.") that comes
// in meanwhile waits until it ends. UI thread only.
class NowPlayingStatus {
 public:
  // Whether `text` may go on the line now; an idle text while something plays is held back.
  bool accept(const std::string& text);
  // Item `id` (0: the Speak button's clip) starts playing under `text`.
  void playing(ItemId id, const std::string& text);
  // Item `id` ended. The text to show now, or nullopt to leave the line alone (it has moved on
  // to something newer, or another item plays).
  std::optional<std::string> ended(ItemId id, const std::string& idle_text);
  const std::string& shown() const { return shown_; }

 private:
  std::string shown_;
  std::string speaking_;
  std::optional<ItemId> playing_;
  std::optional<std::string> held_;
};

}  // namespace lirra::queue_text
