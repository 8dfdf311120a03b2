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
  explicit YouTubeBackend(fakes::GoogleFake& google, bool dev = false) : google_(google) {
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
    const auto config =
        write_backend_config(dir_.path(), Json{{"google", google_.config_section()}});
    backend_ =
        std::make_unique<BackendProcess>(dev, db(), std::vector<std::string>{"--config", config});
  }

  fakes::GoogleFake& google_;
  TempDir dir_{"lirra_youtube_backend_"};
  std::unique_ptr<BackendProcess> backend_;
};

}  // namespace lirra::testing
