#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/files.h"
#include "base/process.h"
#include "built_app.h"

// Runs the built programs as a user would: a clean environment (no LIRRA_ or HF_ variables, no
// voxcpm_tts test switches, a fresh data folder), plus what the test sets.
namespace lirra::testing {

class CleanEnv {
 public:
  explicit CleanEnv(const std::filesystem::path& data_home) {
    for (const auto& entry : env_snapshot()) {
      const auto eq = entry.find('=');
      const std::string name = entry.substr(0, eq);
      if (name.rfind("LIRRA_", 0) == 0 || name.rfind("HF_", 0) == 0 ||
          name.rfind("VOXCPM_TTS_TEST_", 0) == 0 || name == "XDG_DATA_HOME") {
        continue;
      }
      vars_[name] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    vars_["XDG_DATA_HOME"] = data_home.string();
    vars_["PATH"] = "/usr/bin:/bin";
    vars_["LIRRA_DISCOVERY_BROADCAST"] = "127.255.255.255";
    // Should anything reach for the model hub, it finds a closed port on this machine.
    vars_["HF_ENDPOINT"] = "http://127.0.0.1:9";
  }
  CleanEnv& set(const std::string& name, const std::string& value) {
    vars_[name] = value;
    return *this;
  }
  CleanEnv& unset(const std::string& name) {
    vars_.erase(name);
    return *this;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
    return out;
  }

 private:
  std::map<std::string, std::string> vars_;
};

inline ProcessResult run_program(const std::filesystem::path& program,
                                 const std::vector<std::string>& args, const CleanEnv& env,
                                 const std::filesystem::path& cwd = {}) {
  ProcessSpec spec;
  spec.program = program;
  spec.args = args;
  spec.env = env.entries();
  spec.working_dir = cwd;
  return run_process(spec, std::chrono::seconds(120));
}

}  // namespace lirra::testing
