#include <iostream>
#include <set>

#include "app/cli.h"

namespace lirra::cli {

namespace {

constexpr const char* USAGE = R"(usage: lirra-cli COMMAND ...

  say TEXT [--voice-ref FILE] [--out FILE] [--play]
  voices list | add NAME FILE | remove NAME | volume NAME GAIN
  sounds list | add NAME FILE | remove NAME | volume NAME GAIN
  media list | add NAME FILE | remove NAME | probe FILE
        | set NAME [--position P] [--size N] [--duration S] [--sound NAME]
  bits list | add TITLE ACTION BITS | remove ID | image ID FILE | image ID --clear
  blocklist list | add WORD | remove WORD | preset NAME | check TEXT
  decode FILE [--out WAV]

  --json prints JSON instead of plain text.
)";

}  // namespace

bool is_flag(const std::string& name) {
  return name == "play" || name == "json" || name == "help" || name == "clear";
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
  const std::vector<std::string> all(argv + 1, argv + argc);
  if (all.empty() || all[0] == "--help" || all[0] == "-h" || all[0] == "help") {
    std::cout << USAGE;
    return all.empty() ? 2 : 0;
  }
  const std::string command = all[0];
  const Args args = parse_args(std::vector<std::string>(all.begin() + 1, all.end()));
  static const std::set<std::string> LIBRARY_GROUPS{"voices", "sounds",    "media",
                                                    "bits",   "blocklist", "decode"};
  try {
    if (command == "say") return run_say(args, std::cout, std::cerr);
    if (LIBRARY_GROUPS.count(command)) return run_library(command, args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "unknown command: " << command << "\n" << USAGE;
  return 2;
}
