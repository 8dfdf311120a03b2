#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "audio/decoders.h"
#include "audio/input_file.h"
#include "base/error.h"

namespace lirra::decoders {

namespace {

InputFile& file_of(void* user) {
  return *static_cast<InputFile*>(user);
}

sf_count_t vio_size(void* user) {
  return file_of(user).size();
}

sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  InputFile& f = file_of(user);
  sf_count_t target = offset;
  if (whence == SEEK_CUR) target += f.tell();
  if (whence == SEEK_END) target += f.size();
  return f.seek(target) ? target : -1;
}

sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
  return file_of(user).read(ptr, count);
}

sf_count_t vio_write(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t vio_tell(void* user) {
  return file_of(user).tell();
}

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

}  // namespace

AudioClip sndfile(const std::filesystem::path& path) {
  InputFile input(path);
  SF_VIRTUAL_IO io{vio_size, vio_seek, vio_read, vio_write, vio_tell};
  SF_INFO info{};
  const std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_virtual(&io, SFM_READ, &info, &input));
  if (!file) throw Error(std::string("libsndfile: ") + sf_strerror(nullptr));
  if (info.channels <= 0 || info.samplerate <= 0) throw Error("libsndfile: no audio format");

  const auto channels = static_cast<std::size_t>(info.channels);
  AudioClip clip;
  clip.sample_rate = info.samplerate;
  if (info.frames > 0) {
    clip.samples.reserve(std::min(static_cast<std::size_t>(info.frames), MAX_SAMPLES));
  }
  constexpr std::size_t CHUNK_FRAMES = 8192;
  std::vector<float> chunk(CHUNK_FRAMES * channels);
  for (;;) {
    const sf_count_t got =
        sf_readf_float(file.get(), chunk.data(), static_cast<sf_count_t>(CHUNK_FRAMES));
    if (got <= 0) break;
    const auto frames = static_cast<std::size_t>(got);
    if (clip.samples.size() + frames > MAX_SAMPLES) throw Error("libsndfile: audio too long");
    if (channels == 1) {
      clip.samples.insert(clip.samples.end(), chunk.begin(), chunk.begin() + got);
      continue;
    }
    const auto divisor = static_cast<float>(channels);
    const float* p = chunk.data();
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels; ++c) sum += *p++;
      clip.samples.push_back(sum / divisor);
    }
  }
  if (clip.samples.empty()) throw Error("libsndfile: no audio");
  return clip;
}

}  // namespace lirra::decoders
