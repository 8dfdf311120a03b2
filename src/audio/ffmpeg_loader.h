#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Opening FFmpeg's shared libraries at run time; the system loader sits in one unit per system
// (ffmpeg_loader_posix.cpp, ffmpeg_loader_win.cpp).
namespace lirra::ffmpeg {

// One opened shared library, closed when destroyed unless keep_loaded() was called.
class SharedLibrary {
 public:
  // Throws lirra::Error with the loader's reason when the file cannot be loaded.
  explicit SharedLibrary(const std::string& file);

  // The address of the exported function `name`, or nullptr when the library has none.
  void* symbol(const char* name) const;
  const std::string& file() const { return file_; }
  // Leaves the library loaded for the rest of the process: code from it may still run anywhere.
  void keep_loaded() { handle_.release(); }

 private:
  struct Close {
    void operator()(void* handle) const;
  };
  std::string file_;
  std::unique_ptr<void, Close> handle_;
};

// Points `slot` at the library's exported function `name`; throws lirra::Error when it has none.
template <class Function>
void resolve(const SharedLibrary& library, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(library.symbol(name));
  if (slot == nullptr) throw Error("cannot load " + library.file() + " (" + name + " missing)");
}

// The function table `load` builds, built once per process (safe from any thread) and never
// changed after. When `load` failed, this and every later call throws lirra::Error with its
// reason after `prefix`.
template <class Api>
const Api& load_once(Api (*load)(), const char* prefix) {
  struct Loaded {
    Api api{};
    std::string failure;  // empty when `api` is complete
  };
  static const Loaded LOADED = [&] {
    try {
      return Loaded{load(), {}};
    } catch (const Error& e) {
      return Loaded{Api{}, std::string(prefix) + e.what()};
    }
  }();
  if (!LOADED.failure.empty()) throw Error(LOADED.failure);
  return LOADED.api;
}

// The file name the system's loader knows FFmpeg library `base` ("avformat") of major version
// `major` by: libavformat.so.59 on Linux.
std::string library_file(std::string_view base, int major);

// The files the decoder loads, in load order, for the major versions of the headers it was
// built with.
std::vector<std::string> library_files();

}  // namespace lirra::ffmpeg
