#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend_config.h"
#include "backend_store.h"
#include "base/event_flag.h"
#include "net/http_server.h"
#include "provider_link.h"
#include "sign_in_forms.h"
#include "stream_hub.h"
#include "twitch_link.h"

// The stream backend's routes: pairing, the app API for a paired channel, the event stream and,
// in development mode, the routes that inject events and read back what the app did.
namespace lirra::backend {

struct ServiceOptions {
  bool dev = false;
  std::string admin_token;  // guards the development routes
  std::size_t max_streams_per_token = 32;
  std::chrono::milliseconds ping_every{20'000};
  std::size_t max_image_bytes = 2u << 20;
  // With a Twitch application: makes the link that signs in at Twitch, holds the EventSub
  // sessions and puts Helix behind the routes. Empty: Twitch is not configured.
  TwitchLinkFactory twitch;
  std::chrono::milliseconds validate_every{3'600'000};  // Twitch asks for hourly validation
  // With a Google OAuth client: makes the link that signs in at Google and reads the YouTube live
  // chats. Empty: YouTube is not configured.
  ProviderLinkFactory youtube;
};

class BackendService {
 public:
  BackendService(BackendStore& store, ServiceOptions options);
  ~BackendService();  // stops the ping thread
  BackendService(const BackendService&) = delete;
  BackendService& operator=(const BackendService&) = delete;

  net::ServerResponse handle(const net::ServerRequest& request);

  // The address browsers reach the service at (the sign-in's redirect goes back there).
  void set_public_url(std::string url);

  StreamHub& hub() { return hub_; }

 private:
  using Response = net::ServerResponse;
  using Request = net::ServerRequest;

  Response route(const Request& r);
  Response sign_in_page(const Request& r, const std::string& service);
  Response approve(const Request& r);
  Response provider_sign_in(const Request& r, const std::string& service);
  Response provider_callback(const Request& r, const std::string& service);
  Response poll(const Request& r);
  Response dev_app_session(const Request& r);
  Response app_route(const Request& r, const AppSession& session);
  Response open_stream(const AppSession& session);
  Response rewards_route(const Request& r, const Channel& channel, const std::string& id);
  Response image_route(const Request& r, const Channel& channel, const std::string& id);
  Response dev_route(const Request& r);

  std::vector<std::string> missing_scopes(const Channel& channel);
  std::string hello_frame(const Channel& channel);
  bool on_twitch(const Channel& channel);
  // The channel's provider link, or null when its provider is not configured.
  ProviderLink* link_for(const std::string& service);
  ProviderLink* linked(const Channel& channel);
  std::string redirect_uri(const std::string& service);

  BackendStore& store_;
  const ServiceOptions options_;
  StreamHub hub_;
  SignInForms sign_in_forms_;

  std::mutex scopes_mutex_;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> scopes_;

  std::mutex public_url_mutex_;
  std::string public_url_;

  // Last: their sessions relay into the hub and must end before it.
  std::unique_ptr<TwitchLink> twitch_;
  std::unique_ptr<ProviderLink> youtube_;

  EventFlag stopping_;
  std::thread pinger_;
  std::thread validator_;
};

}  // namespace lirra::backend
