#include <signal.h>

#include <iostream>
#include <mutex>

#include "app/cli.h"
#include "base/error.h"
#include "base/text.h"
#include "stream/backend_client.h"
#include "stream/event_source.h"
#include "stream/session.h"
#include "stream/viewer_event.h"

namespace lirra::cli {

namespace {

using stream::BackendSession;
using stream::Service;

constexpr const char* STREAM_USAGE =
    "stream pair|status|listen [--youtube] | rewards list|create|update|delete|enable | chat TEXT "
    "| ack REWARD REDEMPTION FULFILLED|CANCELED | data export|erase | dev-session [CHANNEL]";

std::string word(const Args& args, size_t i) {
  if (i >= args.words.size()) throw Error(std::string("usage: lirra-cli ") + STREAM_USAGE);
  return args.words[i];
}

long long number(const std::string& text, const char* what) {
  const auto n = parse_int(text);
  if (!n) throw Error(std::string(what) + " must be a whole number: " + text);
  return *n;
}

bool on_off(const std::string& text) {
  const std::string v = trim_lower(text);
  if (v == "on" || v == "true" || v == "1") return true;
  if (v == "off" || v == "false" || v == "0") return false;
  throw Error("expected on or off: " + text);
}

Service service_of(const Args& args) {
  return args.has("youtube") ? Service::YouTube : Service::Twitch;
}

BackendSession stored_session(const Args& args) {
  const Service service = service_of(args);
  auto session = stream::load_session(service);
  if (!session) {
    throw Error(std::string("not paired with ") + stream::service_name(service) +
                ": run lirra-cli stream pair" + (service == Service::YouTube ? " --youtube" : ""));
  }
  return *session;
}

void print(std::ostream& out, const Json& value) {
  out << value.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

int pair_command(const Args& args, std::ostream& out) {
  stream::PairOptions options;
  options.base_url = args.get("backend");
  if (args.has("timeout")) {
    options.timeout = std::chrono::seconds(number(args.get("timeout"), "--timeout"));
  }
  const bool open = args.has("open");
  options.open_browser = [&out, open](const std::string& url) {
    out << "Sign in at: " << url << std::endl;
    if (open) stream::open_in_browser(url);
  };
  const Service service = service_of(args);
  const auto session = stream::pair(options, service);
  if (!session) throw Error(std::string(stream::service_name(service)) + " login timed out.");
  out << "Paired " << stream::service_name(service) << " as " << session->login.value_or("?")
      << "\n";
  return 0;
}

int status_command(const Args& args, std::ostream& out) {
  const BackendSession s = stored_session(args);
  const auto rewards = stream::fetch_rewards(s);
  const size_t count =
      rewards.contains("rewards") && rewards["rewards"].is_array() ? rewards["rewards"].size() : 0;
  if (args.json) {
    print(out, Json{{"service", stream::service_name(service_of(args))},
                    {"base_url", s.base_url},
                    {"login", s.login ? Json(*s.login) : Json(nullptr)},
                    {"dev", stream::is_dev_session(s)},
                    {"rewards", count}});
  } else {
    out << stream::service_name(service_of(args)) << ": paired as " << s.login.value_or("?")
        << " with " << s.base_url << "; backend reachable, " << count << " managed rewards\n";
  }
  return 0;
}

// Prints one JSON line per event until SIGINT or SIGTERM.
int listen_command(const Args& args, std::ostream& out, std::ostream& err) {
  const BackendSession s = stored_session(args);
  const std::string provider = service_of(args) == Service::Twitch ? "twitch" : "youtube";
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before the source's thread starts

  std::mutex print_mutex;
  stream::BackendEventSource source(s.base_url, s.app_session, s.login);
  source.set_handler([&](const stream::ViewerEvent& event) {
    stream::ViewerEvent stamped = event;
    stamped.provider = provider;
    const std::lock_guard lock(print_mutex);
    print(out, stream::event_to_json(stamped));
    out.flush();
  });
  source.set_repair_handler([&](const std::vector<std::string>& scopes) {
    const std::lock_guard lock(print_mutex);
    err << "missing permissions: " << join_words(scopes) << "; pair again to grant them"
        << std::endl;
  });
  source.start();
  int received = 0;
  sigwait(&stop_signals, &received);
  source.stop();
  return 0;
}

int rewards_command(const Args& args, std::ostream& out) {
  const std::string action = word(args, 1);
  const BackendSession s = stored_session(args);
  if (action == "list") {
    const Json reply = stream::fetch_rewards(s);
    if (args.json) {
      print(out, reply);
      return 0;
    }
    for (const auto& row : reply.value("rewards", Json::array())) {
      out << row.value("id", "") << "  " << stream::strip_prefix(row.value("title", "")) << "  "
          << row.value("cost", 0) << "  " << row.value("action", "")
          << (row.value("enabled", true) ? "" : "  (disabled)") << "\n";
    }
    return 0;
  }
  Json reply;
  if (action == "create") {
    const std::optional<std::string> prompt =
        args.has("prompt") ? std::optional(args.get("prompt")) : std::nullopt;
    reply = stream::create_reward(s, word(args, 2), number(word(args, 3), "COST"), word(args, 4),
                                  prompt, !args.has("disabled"));
  } else if (action == "update") {
    const auto title = args.has("title") ? std::optional(args.get("title")) : std::nullopt;
    const auto cost =
        args.has("cost") ? std::optional(number(args.get("cost"), "--cost")) : std::nullopt;
    const auto enabled =
        args.has("enabled") ? std::optional(on_off(args.get("enabled"))) : std::nullopt;
    reply = stream::update_reward(s, word(args, 2), word(args, 3), title, cost, enabled);
  } else if (action == "delete") {
    reply = stream::delete_reward(s, word(args, 2));
  } else if (action == "enable") {
    reply = stream::set_rewards_enabled(s, on_off(word(args, 2)));
  } else {
    throw Error("unknown rewards action: " + action);
  }
  print(out, reply);
  return 0;
}

}  // namespace

std::string stream_usage() {
  return STREAM_USAGE;
}

int run_stream(const Args& args, std::ostream& out, std::ostream& err) {
  try {
    const std::string command = word(args, 0);
    if (command == "pair") return pair_command(args, out);
    if (command == "status") return status_command(args, out);
    if (command == "listen") return listen_command(args, out, err);
    if (command == "rewards") return rewards_command(args, out);
    if (command == "chat") {
      print(out, stream::send_chat(stored_session(args), join_words(args.words, 1)));
      return 0;
    }
    if (command == "ack") {
      print(out, stream::ack_redemption(stored_session(args), word(args, 1), word(args, 2),
                                        word(args, 3)));
      return 0;
    }
    if (command == "data") {
      const std::string what = word(args, 1);
      const BackendSession s = stored_session(args);
      if (what == "export") {
        print(out, stream::export_data(s));
      } else if (what == "erase") {
        print(out, stream::delete_data(s));
        stream::forget_session(service_of(args));
      } else {
        throw Error("data takes export or erase");
      }
      return 0;
    }
    if (command == "dev-session") {
      const auto s =
          stream::connect_dev(args.get("backend"), args.words.size() > 1 ? args.words[1] : "local");
      out << "Development session for " << s.login.value_or("?") << " with " << s.base_url
          << " stored\n";
      return 0;
    }
    throw Error("unknown stream command: " + command);
  } catch (const std::exception& e) {
    err << "error: " << one_line(e.what()) << "\n";
    return 1;
  }
}

}  // namespace lirra::cli
