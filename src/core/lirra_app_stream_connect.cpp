// The stream connections: connect (silently from the stored session, or by pairing in the
// browser), disconnect, re-pairing for new permissions, the status the tabs poll, and the
// panels' Test buttons.

#include "base/env.h"
#include "base/text.h"
#include "base/threads.h"
#include "core/app_state.h"
#include "core/lirra_app.h"
#include "store/config.h"
#include "stream/event_source.h"
#include "stream/moderation.h"
#include "stream/session.h"
#include "stream/viewer_event.h"

namespace lirra {

namespace {

bool is_youtube(const std::string& provider) {
  return provider == "youtube";
}

stream::Service service_of(const std::string& provider) {
  return is_youtube(provider) ? stream::Service::YouTube : stream::Service::Twitch;
}

std::string provider_name(const std::string& provider) {
  return stream::service_name(service_of(provider));
}

std::string provider_id(const std::string& provider) {
  return is_youtube(provider) ? "youtube" : "twitch";
}

// The backend's event stream behind the application's handle.
class BackendSourceHandle : public EventSourceHandle {
 public:
  explicit BackendSourceHandle(std::shared_ptr<stream::BackendEventSource> source)
      : source_(std::move(source)) {}
  std::string status() const override { return source_->status(); }
  std::optional<std::string> login() const override { return source_->login(); }
  void stop() override { source_->stop(); }

 private:
  std::shared_ptr<stream::BackendEventSource> source_;
};

// How long a stream may stay silent before it counts as dead: LIRRA_STREAM_SILENCE_S seconds when
// that is a positive number, else the source's own limit.
std::chrono::milliseconds stream_silence_limit() {
  const auto seconds = parse_double(env_get_or(config::ENV_STREAM_SILENCE_S, ""));
  if (!seconds || *seconds <= 0 || *seconds > 3600) {
    return stream::BackendEventSource::SILENCE_LIMIT;
  }
  return std::chrono::milliseconds(static_cast<long long>(*seconds * 1000));
}

}  // namespace

std::shared_ptr<EventSourceHandle> start_backend_source(const stream::BackendSession& session,
                                                        EventHandler handler, RepairHandler repair,
                                                        ModerationHandler moderation) {
  auto source = std::make_shared<stream::BackendEventSource>(session.base_url, session.app_session,
                                                             session.login);
  source->set_silence_limit(stream_silence_limit());
  source->set_handler(
      [handler = std::move(handler)](const stream::ViewerEvent& evt) { handler(evt); });
  if (repair) {
    source->set_repair_handler(
        [repair = std::move(repair)](const std::vector<std::string>& scopes) { repair(scopes); });
  }
  if (moderation) source->set_moderation_handler(std::move(moderation));
  source->start();
  return std::make_shared<BackendSourceHandle>(std::move(source));
}

bool LirraApp::stream_connecting(const std::string& provider) const {
  return (is_youtube(provider) ? state_->stream->youtube_connecting
                               : state_->stream->twitch_connecting)
      .load();
}

void LirraApp::_stream_connect_button(const std::string& provider) {
  if (live_session(provider)) {
    _stream_disconnect(provider);
  } else {
    _stream_connect(provider, true);
  }
}

void LirraApp::_stream_connect(const std::string& provider_in, bool interactive) {
  const std::string provider = provider_id(provider_in);
  auto& connecting =
      is_youtube(provider) ? state_->stream->youtube_connecting : state_->stream->twitch_connecting;
  // One source per service: two would read every event twice.
  if (live_session(provider) || connecting.exchange(true)) return;
  const std::string name = provider_name(provider);
  AppView* view = state_->view;
  if (view) {
    view->show_stream_button(provider, "Connect", false);
    view->show_stream_status(provider, "Connecting to " + name + "...");
  }

  const GuardedPoster poster(state_->seams.post, state_);
  const auto show = [this, poster, provider](std::string status, std::string button, bool enabled) {
    poster([this, provider, status, button, enabled] {
      if (!state_->view) return;
      if (!button.empty()) state_->view->show_stream_button(provider, button, enabled);
      if (!status.empty()) state_->view->show_stream_status(provider, status);
    });
  };
  const EventSourceStarter starter =
      state_->seams.start_event_source ? state_->seams.start_event_source : start_backend_source;
  std::function<void(const std::string&)> open_url = state_->seams.open_url;
  start_daemon("lirra-" + provider + "-connect", [this, state = state_, poster, show, provider,
                                                  name, interactive, starter, open_url] {
    const stream::Service service = service_of(provider);
    std::shared_ptr<EventSourceHandle> source;
    bool made_live = false;
    try {
      auto session = stream::load_session(service);
      if (!session && !interactive) {
        show("", "Connect", true);
      } else {
        if (!session) {
          show("Waiting for " + name + " login in your browser...", "", false);
          stream::PairOptions options;
          if (open_url) options.open_browser = open_url;
          session = stream::pair(options, service);
        }
        if (!session) {
          show(name + " login timed out.", "Connect", true);
        } else {
          EventHandler handler = [this, provider](stream::ViewerEvent evt) {
            _on_twitch_event(std::move(evt), provider);
          };
          RepairHandler repair;
          if (!is_youtube(provider)) {
            repair = [this](std::vector<std::string> scopes) { _on_twitch_needs_repair(scopes); };
          }
          ModerationHandler moderation = [this, provider](const stream::ModerationAction& action) {
            _on_moderation(action, provider);
          };
          source = starter(*session, std::move(handler), std::move(repair), std::move(moderation));
          _set_live_source(provider, source, *session);
          made_live = true;
          show("", "Disconnect", true);
          if (!is_youtube(provider)) poster([this] { _push_bits_alerts(); });
        }
      }
    } catch (const std::exception& e) {
      if (source && !made_live) source->stop();
      show(name + " error: " + e.what(), "Connect", true);
    }
    (is_youtube(provider) ? state->stream->youtube_connecting : state->stream->twitch_connecting) =
        false;
  });
}

void LirraApp::_stream_disconnect(const std::string& provider_in) {
  const std::string provider = provider_id(provider_in);
  std::shared_ptr<EventSourceHandle> source;
  {
    const std::lock_guard lock(state_->stream->mutex);
    auto& live = is_youtube(provider) ? state_->stream->youtube_live : state_->stream->twitch_live;
    if (live) source = live->source;
    live.reset();
  }
  // Stopping blocks for up to a few seconds.
  if (source) start_daemon("lirra-" + provider + "-stop", [source] { source->stop(); });
  if (state_->view) {
    state_->view->show_stream_button(provider, "Connect", true);
    state_->view->show_stream_status(provider, "Not connected");
  }
}

void LirraApp::_auto_connect_streams() {
  for (const std::string provider : {"twitch", "youtube"}) {
    if (stream::load_session(service_of(provider))) _stream_connect(provider, false);
  }
}

void LirraApp::_twitch_repair() {
  if (stream_connecting("twitch")) return;
  if (live_session("twitch")) _stream_disconnect("twitch");
  stream::forget_session(stream::Service::Twitch);
  _stream_connect("twitch", true);
}

void LirraApp::_on_twitch_needs_repair(const std::vector<std::string>& /*missing_scopes*/) {
  post([this] {
    // Once per run: a declined consent must not keep opening browser windows.
    if (state_->stream->twitch_repair_attempted || stream_connecting("twitch")) return;
    state_->stream->twitch_repair_attempted = true;
    _set_status("Updating Twitch permissions -- please approve in your browser...");
    _twitch_repair();
  });
}

std::optional<std::string> LirraApp::_stream_status_text(const std::string& provider) const {
  std::shared_ptr<EventSourceHandle> source;
  {
    const std::lock_guard lock(state_->stream->mutex);
    const auto& live =
        is_youtube(provider) ? state_->stream->youtube_live : state_->stream->twitch_live;
    if (live) source = live->source;
  }
  if (!source) return std::nullopt;
  const std::string status = source->status();
  if (status == "connected") {
    return "Connected as " + source->login().value_or(provider_name(provider));
  }
  if (status.starts_with("reconnecting"))
    return "Reconnecting to " + provider_name(provider) + "...";
  if (status.starts_with("error")) return status;
  return std::nullopt;
}

void LirraApp::_open_extension_page() {
  const std::string url = stream::default_backend_url() + "/go/extension";
  if (state_->seams.open_url) {
    state_->seams.open_url(url);
  } else {
    stream::open_in_browser(url);
  }
}

void LirraApp::_twitch_test(const std::string& kind, const std::string& provider) {
  stream::ViewerEvent evt = stream::sample_event(kind);
  evt.provider = provider_id(provider);
  if (const auto line = _format_event(evt)) {
    _speak_external(*line, evt.kind, evt.user, evt.message, std::nullopt,
                    ItemOrigin::of(ItemSource::Test));
    _set_status("Test " + kind + ": \"" + *line + "\"");
  } else {
    _set_status("Test " + kind + ": skipped -- that event is toggled off or filtered out.");
  }
}

}  // namespace lirra
