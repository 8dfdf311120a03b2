#include <dlfcn.h>

#include "audio/ffmpeg_loader.h"
#include "base/error.h"

namespace lirra::ffmpeg {

namespace {

std::string loader_error() {
  const char* reason = ::dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

SharedLibrary::SharedLibrary(const std::string& file)
    : file_(file), handle_(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) throw Error("cannot load " + file + " (" + loader_error() + ")");
}

void* SharedLibrary::symbol(const char* name) const {
  return ::dlsym(handle_.get(), name);
}

void SharedLibrary::Close::operator()(void* handle) const {
  ::dlclose(handle);
}

}  // namespace lirra::ffmpeg
