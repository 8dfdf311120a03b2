#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "built_app.h"
#include "overlay/raw_client.h"
#include "support/app_stream.h"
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

// `lirra-cli stream pair ARGS` prints the sign-in address and a "browser" follows it through the
// service's stand-in, as a streamer would. Empty when the pairing completed, else what failed.
inline std::string pair_from_the_command_line(const std::vector<std::string>& env,
                                              const std::filesystem::path& out,
                                              const std::string& args) {
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "exec '" + (app_dir() / "lirra-cli").string() + "' stream pair " + args +
                         " --timeout 120 >'" + out.string() + "' 2>&1"};
  spec.env = env;
  auto cli = ChildProcess::start(spec);
  std::string url;
  const bool printed = wait_until(
      [&] {
        const std::string text = read_file(out).value_or("");
        const auto at = text.find("Sign in at: ");
        if (at == std::string::npos || text.find('\n', at) == std::string::npos) return false;
        url = trim(text.substr(at + 12, text.find('\n', at) - at - 12));
        return true;
      },
      std::chrono::seconds(60));
  if (!printed) return "no sign-in address: " + read_file(out).value_or("");
  const auto page = follow_in_browser(url);
  if (page.status != 200) return "the sign-in ended with " + std::to_string(page.status);
  if (cli->wait_for(std::chrono::seconds(60)) != 0) {
    return "lirra-cli failed: " + read_file(out).value_or("");
  }
  return "";
}

}  // namespace lirra::testing
