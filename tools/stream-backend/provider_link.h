#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend_store.h"

// What the routes ask of a sign-in provider (Twitch, Google for YouTube) for a channel: the
// sign-in, the permissions, chat out, forgetting, and the channel's live events while it has an
// open app stream. The service holds one per configured provider; errors are ProviderError.
namespace lirra::backend {

struct LinkHooks {
  // A frame for every open stream of the channel.
  std::function<void(const Channel&, const std::string& frame)> relay;
  // The channel must sign in again (its open streams get a new hello frame).
  std::function<void(const Channel&)> sign_in_needed;
};

class ProviderLink {
 public:
  virtual ~ProviderLink() = default;

  // Where the browser goes to sign in for this pairing (a fresh single-use state).
  virtual std::string sign_in_address(const std::string& pair_id,
                                      const std::string& redirect_uri) = 0;
  // Exchanges the code and records the account; the channel it belongs to.
  virtual Channel complete_sign_in(const std::string& code, const std::string& redirect_uri) = 0;

  // True when the channel signed in at the provider (a development channel did not).
  virtual bool linked(const Channel& channel) = 0;
  virtual std::vector<std::string> missing_scopes(const Channel& channel) = 0;

  virtual void send_chat(const Channel& channel, const std::string& message) = 0;
  // Revokes the channel's tokens at the provider (best effort) and ends its live session.
  virtual void forget(const Channel& channel) = 0;

  // App streams of the channel opening and closing: the first starts its live session, the
  // last ends it.
  virtual void stream_opened(const Channel& channel) = 0;
  virtual void stream_closed(const Channel& channel) = 0;
};

using ProviderLinkFactory =
    std::function<std::unique_ptr<ProviderLink>(BackendStore& store, LinkHooks hooks)>;

}  // namespace lirra::backend
