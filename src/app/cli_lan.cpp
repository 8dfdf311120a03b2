// lirra-cli LAN commands: "host" runs a synthesis host without a window, "hosts" lists what
// discovery hears, and "say --remote" renders through a host.

#include <signal.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <thread>

#include "app/cli.h"
#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "lan/discovery.h"
#include "lan/host_picker.h"
#include "lan/synth_server.h"
#include "store/config.h"

namespace lirra::cli {

namespace {

constexpr auto LISTEN_TIME = std::chrono::seconds(3);

}  // namespace

bool use_remote_host(const Args& args, std::ostream& err) {
  const lan::HostPort target = lan::parse_host_port(args.get("remote"));
  if (target.host.empty()) {
    err << "error: --remote needs HOST:PORT\n";
    return false;
  }
  env_set(config::ENV_TTS_BACKEND, "remote");
  env_set(config::ENV_REMOTE_HOST, target.host);
  env_set(config::ENV_REMOTE_PORT, std::to_string(target.port));
  // Without --key, a LIRRA_REMOTE_KEY set by the caller is used (and kept out of `ps`).
  if (args.has("key")) env_set(config::ENV_REMOTE_KEY, args.get("key"));
  return true;
}

// The host's pairing code: --code-file FILE (its first line), else --code, else
// LIRRA_HOST_CODE; empty for an open host. nullopt (with a message) when the file is unreadable.
std::optional<std::string> host_code(const Args& args, std::ostream& err) {
  if (args.has("code-file")) {
    const auto text = read_file(args.get("code-file"));
    if (!text) {
      err << "error: cannot read the code file " << args.get("code-file") << "\n";
      return std::nullopt;
    }
    return trim(text->substr(0, text->find('\n')));
  }
  if (args.has("code")) return trim(args.get("code"));
  return trim(env_get_or(config::ENV_HOST_CODE, ""));
}

int run_host(const Args& args, std::ostream& out, std::ostream& err) {
  int port = lan::DEFAULT_PORT;
  if (args.has("port")) {
    const auto parsed = parse_int(args.get("port"));
    if (!parsed || *parsed < 0 || *parsed > 65535) {
      err << "error: --port needs a number from 0 (any free port) to 65535\n";
      return 2;
    }
    port = static_cast<int>(*parsed);
  }
  // SIGTERM and SIGINT are taken with sigwait below: every thread started from here on
  // inherits the blocked mask, so none of them is killed by the signal.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const auto code = host_code(args, err);
  if (!code) return 2;
  lan::SynthServer server(static_cast<unsigned short>(port), *code, "cpu");
  try {
    server.load([&err](const std::string& text) { err << text << "\n"; }, nullptr);
    server.start();
  } catch (const std::exception& e) {
    err << "error: " << one_line(e.what()) << "\n";
    return 1;
  }
  out << "host listening on port " << server.port() << std::endl;

  lan::Beacon beacon(server.port(), "", server.requires_code());
  try {
    beacon.start();
  } catch (const std::exception& e) {
    err << "warning: not advertised on the network: " << one_line(e.what()) << "\n";
  }
  int signal = 0;
  sigwait(&stop_signals, &signal);
  beacon.stop();
  server.stop();
  return 0;
}

int run_hosts(const Args& /*args*/, std::ostream& out, std::ostream& err) {
  lan::Listener listener;
  try {
    listener.start();
  } catch (const std::exception& e) {
    err << "error: " << one_line(e.what()) << "\n";
    return 1;
  }
  std::this_thread::sleep_for(LISTEN_TIME);
  for (const auto& host : listener.servers()) {
    out << host.name << " " << host.host << ":" << host.port << "\n";
  }
  listener.stop();
  return 0;
}

}  // namespace lirra::cli
