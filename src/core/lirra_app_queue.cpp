// The speech queue as the streamer sees and steers it (the queue panel's operations, the
// viewers muted for this session), the moderation frames of the event sources, and the status
// line's account of what plays.

#include "core/app_state.h"
#include "core/lirra_app.h"
#include "core/queue_status.h"
#include "store/paths.h"
#include "stream/moderation.h"

namespace lirra {

namespace {

// Far longer than any real login (Twitch's are at most 25 characters, YouTube's channel ids 24):
// a longer one in a moderation frame is refused rather than kept in the mute list.
constexpr size_t MAX_LOGIN = 256;

std::string service_id(const std::string& provider) {
  return provider == "youtube" ? "youtube" : "twitch";
}

}  // namespace

void LirraApp::_init_queue() {
  QueueBridge::Handlers handlers{
      .refresh = [this] { _refresh_queue_view(); },
      .started =
          [this](const QueueEntry& entry) {
            const std::string text = queue_text::now_playing(entry);
            state_->now_status.playing(entry.id, text);
            _set_status(text);
          },
      .finished = [this](const QueueEntry& entry, ItemEnd) { _on_playing_ended(entry.id); },
      .dropped =
          [this](const QueueEntry& entry, ItemEnd why) {
            const std::string text = queue_text::dropped(entry, why);
            if (!text.empty()) _set_status(text);
          },
  };
  state_->queue_bridge =
      std::make_shared<QueueBridge>(GuardedPoster(state_->seams.post, state_), std::move(handlers));
  state_->speech->add_listener(state_->queue_bridge);
}

void LirraApp::_on_playing_ended(ItemId id) {
  SpeechQueue& speech = *state_->speech;
  const size_t waiting = speech.size();
  const bool paused = speech.paused();
  const auto text = state_->now_status.ended(
      id, paused && waiting > 0 ? queue_text::paused(waiting) : std::string(queue_text::DONE));
  // With more to come, the next item's own text follows at once.
  if (text && (paused || waiting == 0)) _set_status(*text);
}

// ---- The queue ----

QueueDisplay LirraApp::queue_display() const {
  return QueueDisplay{state_->speech->snapshot(), state_->muted.list()};
}

void LirraApp::_refresh_queue_view() {
  if (state_->view) state_->view->show_queue(queue_display());
}

void LirraApp::add_queue_listener(std::shared_ptr<QueueListener> listener) {
  state_->speech->add_listener(std::move(listener));
}

void LirraApp::remove_queue_listener(const std::shared_ptr<QueueListener>& listener) {
  state_->speech->remove_listener(listener);
}

ItemId LirraApp::_queue_item(SpeechItem item, QueuePosition position) {
  return state_->speech->add(std::move(item), position);
}

void LirraApp::_queue_remove(ItemId id) {
  _set_status(queue_text::removal(state_->speech->remove(id)));
}

void LirraApp::_queue_clear() {
  _set_status(queue_text::cleared(state_->speech->clear()));
}

void LirraApp::_queue_pause() {
  state_->speech->set_paused(true);
  _set_status(queue_text::paused(state_->speech->size()));
}

void LirraApp::_queue_resume() {
  state_->speech->set_paused(false);
  _set_status(queue_text::RESUMED);
}

bool LirraApp::queue_paused() const {
  return state_->speech->paused();
}

void LirraApp::_queue_replay(ItemId history_id) {
  std::optional<QueueEntry> entry;
  for (const QueueEntry& past : state_->speech->snapshot().history) {
    if (past.id == history_id && past.replayable) entry = past;
  }
  if (!entry) {
    _set_status(queue_text::NOT_REPLAYABLE);
    return;
  }
  // A refusal (muted, full) has said so already.
  if (state_->speech->replay(history_id) != 0) _set_status(queue_text::replayed(*entry));
}

// ---- Muted viewers and moderation ----

bool LirraApp::viewer_muted(const std::string& service, const std::string& login) const {
  return state_->muted.contains(service, login);
}

namespace {

// Drops a viewer's pending items, stops theirs playing, mutes them and logs it. Any thread.
struct Silenced {
  SpeechQueue::Dropped dropped;
  std::string name;
  MutedViewers::Added muted = MutedViewers::Added::Added;
};

Silenced silence_viewer(SpeechQueue& speech, MutedViewers& muted, const std::string& service,
                        const std::string& login, const std::string& name) {
  Silenced out;
  out.dropped = speech.drop_where(
      [&](ItemId, const ItemOrigin& origin) {
        return origin.service == service && origin.viewer == login;
      },
      ItemEnd::Moderation);
  out.name = !name.empty()                      ? name
             : !out.dropped.viewer_name.empty() ? out.dropped.viewer_name
                                                : login;
  out.muted = muted.add(MutedViewer{service, login, out.name});
  log_event("moderation",
            queue_text::moderation_log(out.dropped.pending + (out.dropped.stopped ? 1 : 0), login));
  return out;
}

}  // namespace

void LirraApp::_mute_viewer(const ItemOrigin& viewer) {
  if (viewer.viewer.empty()) return;
  const Silenced done = silence_viewer(*state_->speech, state_->muted, service_id(viewer.service),
                                       viewer.viewer, viewer.viewer_name);
  _set_status(done.muted == MutedViewers::Added::Full ? std::string(queue_text::MUTE_LIST_FULL)
                                                      : queue_text::muted(done.name));
  _refresh_queue_view();
}

void LirraApp::_unmute_viewer(const std::string& service, const std::string& login) {
  std::string name = login;
  for (const MutedViewer& viewer : state_->muted.list()) {
    if (viewer.service == service && viewer.login == login) name = viewer.name;
  }
  if (state_->muted.remove(service, login)) _set_status(queue_text::unmuted(name));
  _refresh_queue_view();
}

void LirraApp::_on_moderation(const stream::ModerationAction& action, const std::string& provider) {
  // Nothing may escape into the event source's receive loop.
  try {
    const std::string service = service_id(provider);
    if (action.action == "delete") {
      if (!action.message_id || action.message_id->empty()) {
        post_status(queue_text::DELETE_WITHOUT_ID);
        return;
      }
      const std::string& id = *action.message_id;
      std::string login;
      const auto dropped = state_->speech->drop_where(
          [&](ItemId, const ItemOrigin& origin) {
            if (origin.service != service || origin.message_id != id) return false;
            if (login.empty()) login = origin.viewer;
            return true;
          },
          ItemEnd::Moderation);
      if (login.empty()) login = action.user_login.value_or("unknown");
      log_event("moderation",
                queue_text::moderation_log(dropped.pending + (dropped.stopped ? 1 : 0), login));
      post_status(queue_text::moderation_done(action.action, dropped.viewer_name, dropped));
      return;
    }
    const std::string refusal =
        queue_text::moderation_refusal(action.action, action.user_login, MAX_LOGIN);
    if (!refusal.empty()) {
      post_status(refusal);
      return;
    }
    const Silenced done =
        silence_viewer(*state_->speech, state_->muted, service, *action.user_login, "");
    post_status(queue_text::moderation_done(action.action, done.name, done.dropped));
    if (done.muted == MutedViewers::Added::Full) post_status(queue_text::MUTE_LIST_FULL);
    // The mute list is not part of the queue's model: its change is shown here.
    post([this] { _refresh_queue_view(); });
  } catch (const std::exception& e) {
    post_status(std::string("Moderation: couldn't act on a ") + action.action + ": " + e.what());
  }
}

}  // namespace lirra
