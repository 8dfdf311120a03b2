#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "built_app.h"

// `lirra-cli host` run in the background as a user would run it: its standard output goes to a
// file, from which the bound port is read.
namespace lirra::testing {

class CliHost {
 public:
  // Starts `lirra-cli host ARGS...` with the environment `env` ("NAME=value" entries); `program`
  // is the lirra-cli to run (an installed one, say).
  CliHost(const std::vector<std::string>& args, std::vector<std::string> env,
          const std::filesystem::path& program = app_dir() / "lirra-cli") {
    std::string command = "exec '" + program.string() + "' host";
    for (const auto& a : args) command += " '" + a + "'";
    command += " >'" + out_file().string() + "'";
    ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", command};
    spec.env = std::move(env);
    process_ = ChildProcess::start(spec);
  }

  // The port from the first line "host listening on port PORT", once it is there.
  std::optional<int> wait_port(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const std::regex first_line("^host listening on port (\\d+)\n");
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until && process_->running()) {
      std::smatch m;
      const std::string out = read_file(out_file()).value_or("");
      if (std::regex_search(out, m, first_line)) return std::stoi(m[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  std::string output() const { return read_file(out_file()).value_or(""); }
  ChildProcess& process() { return *process_; }

 private:
  std::filesystem::path out_file() const { return dir_.path() / "host.out"; }

  TempDir dir_{"lirra_cli_host_"};
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace lirra::testing
