#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lirra {

namespace stream {
struct ViewerEvent;
struct BackendSession;
struct ModerationAction;
}  // namespace stream

// A running event source of one stream service, as the application object sees it.
class EventSourceHandle {
 public:
  virtual ~EventSourceHandle() = default;
  // "connected", "reconnecting: ...", "error: ...", "stopped", ...
  virtual std::string status() const = 0;
  virtual std::optional<std::string> login() const = 0;
  // Detaches the handlers at once, then blocks up to a few seconds: call it on a worker.
  virtual void stop() = 0;
};

using EventHandler = std::function<void(stream::ViewerEvent)>;
using RepairHandler = std::function<void(std::vector<std::string> missing_scopes)>;
using ModerationHandler = std::function<void(const stream::ModerationAction& action)>;

// Starts an event source for a session; the handlers are called on the source's own thread.
using EventSourceStarter = std::function<std::shared_ptr<EventSourceHandle>(
    const stream::BackendSession& session, EventHandler handler, RepairHandler repair,
    ModerationHandler moderation)>;

// The real starter: the backend's event stream for the session.
std::shared_ptr<EventSourceHandle> start_backend_source(const stream::BackendSession& session,
                                                        EventHandler handler, RepairHandler repair,
                                                        ModerationHandler moderation = {});

}  // namespace lirra
