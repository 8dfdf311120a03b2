#include "audio/ffmpeg_loader.h"

namespace lirra::ffmpeg {

std::string library_file(std::string_view base, int major) {
  return "lib" + std::string(base) + "." + std::to_string(major) + ".dylib";
}

}  // namespace lirra::ffmpeg
