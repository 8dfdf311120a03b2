#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace lirra::cli {

// Parsed command line of lirra-cli: positional words and --options.
struct Args {
  std::vector<std::string> words;                            // after the command group
  std::vector<std::pair<std::string, std::string>> options;  // --name value ("" for flags)
  bool json = false;

  bool has(const std::string& name) const;
  std::string get(const std::string& name, const std::string& fallback = "") const;
};

// Options that take no value.
bool is_flag(const std::string& name);

Args parse_args(const std::vector<std::string>& argv);

// The library command groups and their usage lines, in the order the help lists them.
const std::vector<std::pair<std::string, std::string>>& library_usages();

// One line, whatever the message holds (a child's error output has several).
std::string one_line(const std::string& message);

// words[from..] joined by single spaces.
std::string join_words(const std::vector<std::string>& words, size_t from = 0);

// Each command group returns the process exit code and prints plain text (or JSON with --json);
// errors go to `err` as one line.
int run_say(const Args& args, std::ostream& out, std::ostream& err);
// say's --play [--device ID]: plays the clip on the speech output (or the device given) and
// stays until it has played.
int play_said(const std::vector<float>& samples, int rate, const Args& args, std::ostream& err);
// devices [--json]: "ID<TAB>DESCRIPTION[<TAB>default]" a line, or a JSON list.
int run_devices(const Args& args, std::ostream& out, std::ostream& err);
int run_library(const std::string& group, const Args& args, std::ostream& out, std::ostream& err);

// ---- Stream ----
std::string stream_usage();
int run_stream(const Args& args, std::ostream& out, std::ostream& err);

// ---- Remote control of the running window ----
std::string remote_usage();
int run_remote(const Args& args, std::ostream& out, std::ostream& err);

// ---- LAN synthesis ----
// say --remote HOST:PORT [--key CODE]: steers the engine factory at that host.
bool use_remote_host(const Args& args, std::ostream& err);
// host [--port N] [--code-file FILE | --code CODE]: serves until SIGTERM; without either option
// the code is LIRRA_HOST_CODE (a file or the environment keep it out of `ps`).
int run_host(const Args& args, std::ostream& out, std::ostream& err);
// hosts: what discovery hears in 3 s, "NAME HOST:PORT" a line.
int run_hosts(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace lirra::cli
