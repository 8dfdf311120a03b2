// lirra-backend: the stream backend service on this machine.
//   lirra-backend [--listen HOST:PORT] [--db FILE] [--dev] [--config FILE]
#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "backend_config.h"
#include "backend_service.h"
#include "backend_store.h"
#include "base/random.h"
#include "base/text.h"
#include "net/http_server.h"
#include "twitch_channels.h"
#include "youtube_channels.h"

namespace {

constexpr const char* USAGE =
    "usage: lirra-backend [--listen HOST:PORT] [--db FILE] [--dev] [--config FILE]\n"
    "  --listen HOST:PORT  address to serve on (default 127.0.0.1:5002)\n"
    "  --db FILE           the SQLite store (default lirra-backend.sqlite3)\n"
    "  --dev               development mode: hand sign-in page and /dev routes\n"
    "  --config FILE       JSON config: public_url, token_key_file, the twitch application and\n"
    "                      the google (YouTube) OAuth client\n";

struct Args {
  std::string host = "127.0.0.1";
  unsigned short port = 5002;
  std::string db = "lirra-backend.sqlite3";
  bool dev = false;
  bool help = false;
  std::string config;
};

// "HOST:PORT" or "[V6]:PORT".
bool parse_listen(const std::string& text, Args& args) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const auto port = lirra::parse_int(text.substr(colon + 1));
  if (host.empty() || !port || *port < 0 || *port > 65535) return false;
  args.host = host;
  args.port = static_cast<unsigned short>(*port);
  return true;
}

std::optional<Args> parse_args(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dev") {
      args.dev = true;
    } else if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (arg == "--config" && i + 1 < argc) {
      args.config = argv[++i];
    } else if (arg == "--listen" && i + 1 < argc) {
      if (!parse_listen(argv[++i], args)) return std::nullopt;
    } else if (arg == "--db" && i + 1 < argc) {
      args.db = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse_args(argc, argv);
  if (!args) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  if (args->help) {
    std::fputs(USAGE, stdout);
    return 0;
  }

  lirra::backend::BackendConfig config;
  std::shared_ptr<const lirra::backend::TokenCipher> cipher;
  try {
    if (!args->config.empty()) config = lirra::backend::load_backend_config(args->config);
    // Provider tokens are sealed with a key of their own, beside the database by default.
    if (config.has_provider()) {
      cipher =
          std::make_shared<lirra::backend::TokenCipher>(lirra::backend::TokenCipher::load_or_create(
              config.token_key_file.value_or(args->db + ".key")));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lirra-backend: %s\n", e.what());
    return 2;
  }

  // Every thread inherits this mask; the main thread takes the signals with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  lirra::backend::BackendStore store(args->db, cipher);
  try {
    store.open();
  } catch (const lirra::backend::StoreError& e) {
    // Serve what does not need the store (the event relay); store routes answer 503.
    std::fprintf(stderr, "lirra-backend: %s\n", e.what());
  }

  lirra::backend::ServiceOptions options;
  options.dev = args->dev;
  if (args->dev) options.admin_token = lirra::random_hex(24);
  if (config.twitch) {
    options.twitch = [twitch = *config.twitch](lirra::backend::BackendStore& s,
                                               lirra::backend::TwitchLinkHooks hooks) {
      return std::make_unique<lirra::backend::TwitchChannels>(s, twitch, std::move(hooks));
    };
  }
  if (config.google) {
    options.youtube = [google = *config.google](lirra::backend::BackendStore& s,
                                                lirra::backend::LinkHooks hooks) {
      return std::make_unique<lirra::backend::YouTubeChannels>(s, google, std::move(hooks));
    };
  }
  lirra::backend::BackendService service(store, options);
  const bool v6 = args->host.find(':') != std::string::npos;
  const auto listen_url = [&](unsigned short port) {
    return "http://" + (v6 ? "[" + args->host + "]" : args->host) + ":" + std::to_string(port);
  };
  if (config.public_url) service.set_public_url(*config.public_url);

  lirra::net::HttpServerOptions server_options;
  server_options.thread_name = "lirra-backend";
  server_options.max_body_bytes = 4u << 20;
  server_options.max_connections = 4096;
  server_options.idle_timeout = std::chrono::seconds(30);
  lirra::net::HttpServer server([&](const auto& r) { return service.handle(r); }, server_options);
  unsigned short port = 0;
  try {
    port = server.start(args->host, args->port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lirra-backend: %s\n", e.what());
    return 1;
  }
  if (!config.public_url) service.set_public_url(listen_url(port));
  std::cout << "lirra-backend listening on " << listen_url(port) << "\n";
  if (args->dev) std::cout << "admin token: " << options.admin_token << "\n";
  std::cout.flush();

  int received = 0;
  sigwait(&stop_signals, &received);
  server.stop();
  return 0;
}
