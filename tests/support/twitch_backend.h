#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "fakes/twitch_fake.h"
#include "net/http_client.h"
#include "stream/session.h"
#include "support/app_stream.h"
#include "support/backend_process.h"

// The real lirra-backend with a config file that points it at the Twitch stand-in, and the steps
// a streamer takes with it: signing in through Twitch's redirects.
namespace lirra::testing {

inline const fakes::FakeTwitchUser STREAMER{"1971641", "streamer", "Streamer"};

class TwitchBackend {
 public:
  explicit TwitchBackend(fakes::TwitchFake& twitch, bool dev = false, int keepalive_seconds = 10)
      : twitch_(twitch) {
    twitch_.sign_in_as(STREAMER);
    start(dev, keepalive_seconds);
  }

  BackendProcess& process() { return *backend_; }
  const std::string& base_url() const { return backend_->base_url(); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path db() const { return dir_.path() / "backend.sqlite3"; }

  // Stops the service and starts it again on the same database and key.
  void restart(bool dev = false, int keepalive_seconds = 10) {
    backend_->terminate();
    backend_.reset();
    start(dev, keepalive_seconds);
  }

  // What a browser (or curl -L) does with the sign-in address: follows every redirect. The
  // final reply (the service's own page).
  static net::HttpResponse follow_in_browser(const std::string& url) {
    return testing::follow_in_browser(url);
  }

  // Pairs the way the app does; nullopt when the pairing did not complete.
  std::optional<stream::BackendSession> pair(int* final_status = nullptr) {
    return pair_in_browser(base_url(), stream::Service::Twitch, final_status);
  }

 private:
  void start(bool dev, int keepalive_seconds) {
    const auto config = write_backend_config(
        dir_.path(), Json{{"twitch", twitch_.config_section(keepalive_seconds)}});
    backend_ =
        std::make_unique<BackendProcess>(dev, db(), std::vector<std::string>{"--config", config});
  }

  fakes::TwitchFake& twitch_;
  TempDir dir_{"lirra_twitch_backend_"};
  std::unique_ptr<BackendProcess> backend_;
};

}  // namespace lirra::testing
