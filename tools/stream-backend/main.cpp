// lirra-backend: the stream backend service on this machine.
//   lirra-backend [--listen HOST:PORT] [--db FILE] [--dev]
#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "backend_service.h"
#include "backend_store.h"
#include "base/random.h"
#include "base/text.h"
#include "net/http_server.h"

namespace {

constexpr const char* USAGE = "usage: lirra-backend [--listen HOST:PORT] [--db FILE] [--dev]\n";

struct Args {
  std::string host = "127.0.0.1";
  unsigned short port = 5002;
  std::string db = "lirra-backend.sqlite3";
  bool dev = false;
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

  // Every thread inherits this mask; the main thread takes the signals with sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  lirra::backend::BackendStore store(args->db);
  try {
    store.open();
  } catch (const lirra::backend::StoreError& e) {
    // Serve what does not need the store (the event relay); store routes answer 503.
    std::fprintf(stderr, "lirra-backend: %s\n", e.what());
  }

  lirra::backend::ServiceOptions options;
  options.dev = args->dev;
  if (args->dev) options.admin_token = lirra::random_hex(24);
  lirra::backend::BackendService service(store, options);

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
  const bool v6 = args->host.find(':') != std::string::npos;
  std::cout << "lirra-backend listening on http://" << (v6 ? "[" + args->host + "]" : args->host)
            << ":" << port << "\n";
  if (args->dev) std::cout << "admin token: " << options.admin_token << "\n";
  std::cout.flush();

  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
