#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "fakes/google_fake.h"
#include "stream/session.h"
#include "support/app_stream.h"
#include "support/backend_process.h"

// The real lirra-backend with a config file that points it at the Google stand-in, and the steps
// a streamer takes with it: signing in through Google's redirects.
namespace lirra::testing {

inline const fakes::FakeYouTubeChannel YT_STREAMER{"UC_x5XG1OV2P6uZZ5FSM9Ttw", "Streamer",
                                                   "@streamer"};

class YouTubeBackend {
 public:
  // A large daily quota by default, so the stand-in's polling interval sets the pace; Google's
  // default allocation (10,000) paces polls to 3.6 s at the least.
  explicit YouTubeBackend(fakes::GoogleFake& google, bool dev = false,
                          long long daily_quota = 1'000'000)
      : google_(google), daily_quota_(daily_quota) {
    google_.sign_in_as(YT_STREAMER);
    start(dev);
  }

  BackendProcess& process() { return *backend_; }
  const std::string& base_url() const { return backend_->base_url(); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path db() const { return dir_.path() / "backend.sqlite3"; }

  // Stops the service and starts it again on the same database and key.
  void restart(bool dev = false) {
    backend_->terminate();
    backend_.reset();
    start(dev);
  }

  std::optional<stream::BackendSession> pair(int* final_status = nullptr) {
    return pair_in_browser(base_url(), stream::Service::YouTube, final_status);
  }

 private:
  void start(bool dev) {
    Json section = google_.config_section();
    section["daily_quota"] = daily_quota_;
    const auto config = write_backend_config(dir_.path(), Json{{"google", section}});
    backend_ =
        std::make_unique<BackendProcess>(dev, db(), std::vector<std::string>{"--config", config});
  }

  fakes::GoogleFake& google_;
  const long long daily_quota_;
  TempDir dir_{"lirra_youtube_backend_"};
  std::unique_ptr<BackendProcess> backend_;
};

}  // namespace lirra::testing
