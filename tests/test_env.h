#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "base/files.h"

namespace lirra::testing {

// Sets an environment variable for the life of the object and restores the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes an executable stand-in program (a shell script) for a test.
inline void write_script(const std::filesystem::path& path, const std::string& text) {
  write_file_atomic(path, text);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A fresh per-user data root (XDG_DATA_HOME) for one test.
class ScopedDataHome {
 public:
  ScopedDataHome() : env_("XDG_DATA_HOME", dir_.path().string()) {}
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_.path() / "LirraTTS-Data"; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace lirra::testing
