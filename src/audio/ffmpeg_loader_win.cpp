#include <windows.h>

#include "audio/ffmpeg_loader.h"
#include "base/error.h"

namespace lirra::ffmpeg {

// Only the program's own folder and the system folders are searched (never the current folder or
// PATH), for the library and the DLLs it needs. Our file names are plain ASCII.
SharedLibrary::SharedLibrary(const std::string& file)
    : file_(file),
      handle_(::LoadLibraryExW(std::wstring(file.begin(), file.end()).c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) {
  if (!handle_) {
    throw Error("cannot load " + file + " (error " + std::to_string(::GetLastError()) + ")");
  }
}

void* SharedLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_.get()), name));
}

void SharedLibrary::Close::operator()(void* handle) const {
  ::FreeLibrary(static_cast<HMODULE>(handle));
}

// FFmpeg's Windows builds name their DLLs avformat-59.dll.
std::string library_file(std::string_view base, int major) {
  return std::string(base) + "-" + std::to_string(major) + ".dll";
}

}  // namespace lirra::ffmpeg
