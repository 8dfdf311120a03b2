#include "audio/ffmpeg_loader.h"

namespace lirra::ffmpeg {

std::string library_file(std::string_view base, int major) {
  return "lib" + std::string(base) + ".so." + std::to_string(major);
}

}  // namespace lirra::ffmpeg
