#include "audio/ffmpeg_api.h"

#include <string>
#include <vector>

#include "audio/ffmpeg_loader.h"
#include "base/error.h"

namespace lirra::ffmpeg {

namespace {

// The exact major versions of the headers, so that every type and structure layout compiled
// here matches the library it is used with. Loaded in this order, each after its dependencies.
struct LibraryVersion {
  const char* base;
  int major;
};
constexpr LibraryVersion AVUTIL{"avutil", LIBAVUTIL_VERSION_MAJOR};
constexpr LibraryVersion SWRESAMPLE{"swresample", LIBSWRESAMPLE_VERSION_MAJOR};
constexpr LibraryVersion AVCODEC{"avcodec", LIBAVCODEC_VERSION_MAJOR};
constexpr LibraryVersion AVFORMAT{"avformat", LIBAVFORMAT_VERSION_MAJOR};

SharedLibrary open_library(const LibraryVersion& version) {
  return SharedLibrary(library_file(version.base, version.major));
}

// Member and symbol share one name, so a slot can never receive another function.
#define LIRRA_RESOLVE(library, function) resolve(library, #function, api.function)

Api load_api() {
  SharedLibrary avutil = open_library(AVUTIL);
  SharedLibrary swresample = open_library(SWRESAMPLE);
  SharedLibrary avcodec = open_library(AVCODEC);
  SharedLibrary avformat = open_library(AVFORMAT);

  Api api{};
  LIRRA_RESOLVE(avutil, av_strerror);
  LIRRA_RESOLVE(avutil, av_log_set_level);
  LIRRA_RESOLVE(avutil, av_malloc);
  LIRRA_RESOLVE(avutil, av_free);
  LIRRA_RESOLVE(avutil, av_freep);
  LIRRA_RESOLVE(avutil, av_frame_alloc);
  LIRRA_RESOLVE(avutil, av_frame_free);
  LIRRA_RESOLVE(avutil, av_frame_unref);
  LIRRA_RESOLVE(avutil, av_channel_layout_default);
  LIRRA_RESOLVE(avutil, av_channel_layout_uninit);
  LIRRA_RESOLVE(swresample, swr_alloc_set_opts2);
  LIRRA_RESOLVE(swresample, swr_set_matrix);
  LIRRA_RESOLVE(swresample, swr_init);
  LIRRA_RESOLVE(swresample, swr_get_out_samples);
  LIRRA_RESOLVE(swresample, swr_convert);
  LIRRA_RESOLVE(swresample, swr_free);
  LIRRA_RESOLVE(avcodec, avcodec_alloc_context3);
  LIRRA_RESOLVE(avcodec, avcodec_free_context);
  LIRRA_RESOLVE(avcodec, avcodec_parameters_to_context);
  LIRRA_RESOLVE(avcodec, avcodec_open2);
  LIRRA_RESOLVE(avcodec, avcodec_send_packet);
  LIRRA_RESOLVE(avcodec, avcodec_receive_frame);
  LIRRA_RESOLVE(avcodec, av_packet_alloc);
  LIRRA_RESOLVE(avcodec, av_packet_free);
  LIRRA_RESOLVE(avcodec, av_packet_unref);
  LIRRA_RESOLVE(avformat, avio_alloc_context);
  LIRRA_RESOLVE(avformat, avio_context_free);
  LIRRA_RESOLVE(avformat, avformat_alloc_context);
  LIRRA_RESOLVE(avformat, avformat_open_input);
  LIRRA_RESOLVE(avformat, avformat_find_stream_info);
  LIRRA_RESOLVE(avformat, avformat_close_input);
  LIRRA_RESOLVE(avformat, av_find_best_stream);
  LIRRA_RESOLVE(avformat, av_read_frame);

  // Every function was found: the libraries stay for the life of the process.
  avutil.keep_loaded();
  swresample.keep_loaded();
  avcodec.keep_loaded();
  avformat.keep_loaded();
  // FFmpeg reports every damaged frame on stderr; the chain's own message is what users see.
  api.av_log_set_level(AV_LOG_FATAL);
  return api;
}

#undef LIRRA_RESOLVE

}  // namespace

const Api& api() {
  return load_once(&load_api, "FFmpeg: ");
}

std::vector<std::string> library_files() {
  std::vector<std::string> files;
  for (const LibraryVersion& v : {AVUTIL, SWRESAMPLE, AVCODEC, AVFORMAT}) {
    files.push_back(library_file(v.base, v.major));
  }
  return files;
}

}  // namespace lirra::ffmpeg
