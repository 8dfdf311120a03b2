#include <QCoreApplication>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/stderr_to_log.h"
#include "base/env.h"
#include "store/paths.h"
#include "updates/running_copy.h"

namespace lirra::cli {

namespace {

std::string usage() {
  std::string text =
      "usage: lirra-cli COMMAND ...\n\n  say TEXT [--voice-ref FILE] [--out FILE] [--play "
      "[--device ID]] [--remote HOST:PORT [--key CODE]]\n  devices\n"
      "  host [--port N] [--code-file FILE | --code CODE]   (or LIRRA_HOST_CODE)\n  hosts\n";
  for (const auto& [group, line] : library_usages()) text += "  " + line + "\n";
  text += "  " + stream_usage() + "\n";
  text += "  " + remote_usage() + " [--json]\n";
  return text + "\n  --json prints JSON instead of plain text.\n";
}

bool is_library_group(const std::string& command) {
  for (const auto& [group, line] : library_usages()) {
    if (group == command) return true;
  }
  return false;
}

}  // namespace

std::string one_line(const std::string& message) {
  std::string line;
  bool space = false;
  for (const char c : message) {
    if (c == '\n' || c == '\r' || c == '\t') {
      space = !line.empty();
      continue;
    }
    if (space) line += ' ';
    space = false;
    line += c;
  }
  return line;
}

std::string join_words(const std::vector<std::string>& words, size_t from) {
  std::string text;
  for (size_t i = from; i < words.size(); ++i) text += (i > from ? " " : "") + words[i];
  return text;
}

bool is_flag(const std::string& name) {
  return name == "play" || name == "json" || name == "help" || name == "clear" ||
         name == "disabled" || name == "youtube" || name == "open";
}

bool Args::has(const std::string& name) const {
  for (const auto& [k, v] : options) {
    if (k == name) return true;
  }
  return false;
}

std::string Args::get(const std::string& name, const std::string& fallback) const {
  for (const auto& [k, v] : options) {
    if (k == name) return v;
  }
  return fallback;
}

Args parse_args(const std::vector<std::string>& argv) {
  Args args;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.size() > 2 && a.rfind("--", 0) == 0) {
      const std::string name = a.substr(2);
      if (is_flag(name) || i + 1 >= argv.size()) {
        args.options.emplace_back(name, "");
      } else {
        args.options.emplace_back(name, argv[++i]);
      }
    } else {
      args.words.push_back(a);
    }
  }
  args.json = args.has("json");
  return args;
}

}  // namespace lirra::cli

int main(int argc, char** argv) {
  using namespace lirra::cli;
  lirra::env_hide_private();  // pairing codes never reach a program started later
  const std::vector<std::string> all(argv + 1, argv + argc);
  if (all.empty() || all[0] == "--help" || all[0] == "-h" || all[0] == "help") {
    std::cout << usage();
    return all.empty() ? 2 : 0;
  }
  // An installed lirra-cli keeps its folder from being removed under it, like the window.
  lirra::updates::note_running_copy(lirra::base_dir());
  const std::string command = all[0];
  const Args args = parse_args(std::vector<std::string>(all.begin() + 1, all.end()));
  // The audio output's Qt backend (Windows, macOS) needs an application object; it runs its own
  // thread with an event loop.
  std::optional<QCoreApplication> qt;
  if (command == "say" || command == "devices") qt.emplace(argc, argv);
  // ---- Library chatter goes to lirra.log ----
  StderrToLog diverted(lirra::log_file());
  std::ostream& err = diverted.stream();
  try {
    if (command == "say") return run_say(args, std::cout, err);
    if (command == "devices") return run_devices(args, std::cout, err);
    if (command == "host") return run_host(args, std::cout, err);
    if (command == "hosts") return run_hosts(args, std::cout, err);
    if (is_library_group(command)) return run_library(command, args, std::cout, err);
    if (command == "stream") return run_stream(args, std::cout, err);
    if (command == "remote") return run_remote(args, std::cout, err);
  } catch (const std::exception& e) {
    err << "error: " << e.what() << "\n";
    return 1;
  }
  err << "unknown command: " << command << "\n" << usage();
  return 2;
}
