#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "built_app.h"
#include "overlay/raw_client.h"
#include "test_env.h"
#include "x11_session.h"

// What the whole-program stream tests give the lirra they start.
namespace lirra::testing {

// Everything stays on loopback; the stream backend is ours on this machine, so its sessions
// count as local ones (LIRRA_TWITCH_DEV).
inline std::vector<std::string> stream_app_env(const XvfbSession& x,
                                               const std::filesystem::path& data,
                                               const std::filesystem::path& player,
                                               const std::string& backend_url,
                                               const std::filesystem::path& session_file) {
  return x.env_with({"XDG_DATA_HOME=" + data.string(), "HOME=" + data.string(),
                     "LIRRA_PLAYER=" + player.string(), "LIRRA_GGUF_PATH=" + local_model().string(),
                     "LIRRA_DISCOVERY_BROADCAST=127.255.255.255", "LIRRA_AUTO_UPDATE=0",
                     "LIRRA_UPDATE_URL=http://127.0.0.1:9/", "LIRRA_TWITCH_BACKEND=" + backend_url,
                     "LIRRA_TWITCH_DEV=1", "LIRRA_TWITCH_SESSION_FILE=" + session_file.string(),
                     "HF_ENDPOINT=http://127.0.0.1:9"});
}

// The port of the caption overlay that answers among the eleven from `base`, once it does.
inline std::optional<int> find_overlay_port(int base) {
  std::optional<int> port;
  wait_until(
      [&] {
        for (int p = base; p < base + 11 && !port; ++p) {
          const auto reply = request(p, "GET", "/overlay");
          if (reply.status == 200 && reply.body.find("Lirra overlay") != std::string::npos) {
            port = p;
          }
        }
        return port.has_value();
      },
      std::chrono::seconds(30));
  return port;
}

}  // namespace lirra::testing
