#include "stream/event_source.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/event_flag.h"
#include "base/json.h"
#include "base/threads.h"
#include "net/websocket_client.h"
#include "stream/session.h"

namespace lirra::stream {

struct BackendEventSource::State {
  mutable std::mutex mutex;  // guards every member below but the atomics and the flag
  std::string base_url;
  std::optional<std::string> app_session;
  std::optional<std::string> login;
  std::string status = "idle";
  std::shared_ptr<const Handler> handler;
  std::shared_ptr<const RepairHandler> repair;
  std::shared_ptr<const ModerationHandler> moderation;
  Wait wait = wait_in_steps;
  std::chrono::milliseconds silence_limit = SILENCE_LIMIT;
  std::atomic<bool> stop{false};
  bool started = false;
  EventFlag finished;

  template <typename T>
  T read(const T& member) const {
    const std::lock_guard lock(mutex);
    return member;
  }

  void set_status(std::string text) {
    const std::lock_guard lock(mutex);
    status = std::move(text);
  }

  void run();
  std::string listen_once(const std::string& url, const std::string& token);
  void dispatch(const std::string& frame);
};

namespace {

std::string stream_address(const std::string& base) {
  const auto scheme_end = base.find("://");
  const std::string rest = scheme_end == std::string::npos ? base : base.substr(scheme_end + 3);
  return (base.starts_with("https") ? "wss://" : "ws://") + rest + "/app/stream";
}

std::vector<std::string> text_items(const Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

void wait_in_steps(std::chrono::milliseconds total, const std::atomic<bool>& stop) {
  for (auto left = total; left.count() > 0 && !stop;) {
    const auto step = std::min(left, BackendEventSource::WAIT_STEP);
    std::this_thread::sleep_for(step);
    left -= step;
  }
}

BackendEventSource::BackendEventSource(std::string base_url, std::optional<std::string> app_session,
                                       std::optional<std::string> login)
    : state_(std::make_shared<State>()) {
  state_->base_url = trim_slashes(base_url.empty() ? default_backend_url() : base_url);
  state_->app_session = std::move(app_session);
  state_->login = std::move(login);
}

BackendEventSource::~BackendEventSource() {
  stop();
}

void BackendEventSource::set_handler(Handler handler) {
  auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
  const std::lock_guard lock(state_->mutex);
  state_->handler = std::move(shared);
}

void BackendEventSource::set_repair_handler(RepairHandler handler) {
  auto shared = handler ? std::make_shared<const RepairHandler>(std::move(handler)) : nullptr;
  const std::lock_guard lock(state_->mutex);
  state_->repair = std::move(shared);
}

void BackendEventSource::set_moderation_handler(ModerationHandler handler) {
  auto shared = handler ? std::make_shared<const ModerationHandler>(std::move(handler)) : nullptr;
  const std::lock_guard lock(state_->mutex);
  state_->moderation = std::move(shared);
}

void BackendEventSource::set_wait(Wait wait) {
  const std::lock_guard lock(state_->mutex);
  state_->wait = wait ? std::move(wait) : Wait(wait_in_steps);
}

void BackendEventSource::set_silence_limit(std::chrono::milliseconds limit) {
  const std::lock_guard lock(state_->mutex);
  state_->silence_limit = limit;
}

std::string BackendEventSource::ws_url() const {
  return stream_address(base_url());
}

void BackendEventSource::start() {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->started) return;
    if (!state_->app_session) {
      if (const auto session = load_session(Service::Twitch)) {
        if (!session->base_url.empty()) state_->base_url = trim_slashes(session->base_url);
        state_->app_session = session->app_session;
        state_->login = session->login;
      }
    }
    if (!state_->app_session) throw Error("not paired -- run pair() first");
    state_->started = true;
  }
  state_->stop = false;
  // Detached, and it owns the state with us: a source that is dropped while its thread lingers
  // stays valid until the thread ends.
  start_daemon("lirra-event-source", [state = state_] {
    try {
      state->run();
      state->set_status("stopped");
    } catch (const std::exception& e) {
      state->set_status(std::string("error: ") + e.what());
    }
    state->finished.set();
  });
}

void BackendEventSource::stop() {
  bool started = false;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stop = true;
    state_->handler.reset();
    state_->repair.reset();
    state_->moderation.reset();
    started = state_->started;
  }
  if (started)
    state_->finished.wait_for(STOP_WAIT);
  else
    state_->set_status("stopped");
}

std::string BackendEventSource::status() const {
  return state_->read(state_->status);
}

std::optional<std::string> BackendEventSource::login() const {
  return state_->read(state_->login);
}

std::string BackendEventSource::base_url() const {
  return state_->read(state_->base_url);
}

std::optional<std::string> BackendEventSource::app_session() const {
  return state_->read(state_->app_session);
}

void BackendEventSource::State::run() {
  const std::string url = stream_address(read(base_url));
  const std::string token = read(app_session).value_or("");
  const Wait pause = read(wait);
  auto backoff = FIRST_BACKOFF;
  while (!stop) {
    std::string error;
    try {
      error = listen_once(url, token);
      backoff = FIRST_BACKOFF;
    } catch (const net::WebSocketError& e) {
      error = e.what();
    }
    if (stop) break;
    set_status("reconnecting: " + error);
    pause(backoff, stop);
    backoff = std::min(backoff * 2, MAX_BACKOFF);
  }
}

// One connection from open to end. Returns why it ended when stopped, or when an open connection
// was closed, lost or went silent (which resets the back-off); throws WebSocketError when it never
// opened.
std::string BackendEventSource::State::listen_once(const std::string& url,
                                                   const std::string& token) {
  if (!token_is_sendable(token)) {
    throw net::WebSocketError("the stored app session is damaged; pair again");
  }
  net::WebSocketClient ws;
  net::WebSocketOptions options;
  options.headers.set("Authorization", "Bearer " + token);
  options.silence_limit = read(silence_limit);
  ws.connect(url, options);
  set_status("connected");
  try {
    while (!stop) {
      if (const auto frame = ws.receive(RECEIVE_CHECK)) dispatch(*frame);
    }
  } catch (const net::WebSocketError& e) {
    return e.what();  // the connection was open: the drop resets the back-off
  }
  ws.close();
  return "stopped";
}

void BackendEventSource::State::dispatch(const std::string& frame) {
  const auto msg = parse_json(frame);
  if (!msg || !msg->is_object()) return;
  const auto kind = msg->find("kind");
  if (kind != msg->end() && *kind == "hello") {
    const auto hello_login = msg->find("login");
    if (hello_login != msg->end() && hello_login->is_string() &&
        !hello_login->get_ref<const std::string&>().empty()) {
      const std::lock_guard lock(mutex);
      login = hello_login->get<std::string>();
    }
    const auto scopes = msg->find("missing_scopes");
    if (scopes == msg->end() || !scopes->is_array() || scopes->empty()) return;
    const auto repair_handler = read(repair);
    if (!repair_handler) return;
    try {
      (*repair_handler)(text_items(*scopes));
    } catch (...) {
    }
    return;
  }
  if (const auto action = moderation_from_message(*msg)) {
    const auto moderation_handler = read(moderation);
    if (!moderation_handler || stop) return;
    try {
      (*moderation_handler)(*action);
    } catch (...) {
    }
    return;
  }
  const auto event = event_from_message(*msg);
  if (!event) return;
  const auto event_handler = read(handler);
  if (!event_handler || stop) return;
  try {
    (*event_handler)(*event);
  } catch (...) {
  }
}

}  // namespace lirra::stream
