#include "audio/pulse_api.h"

#include <string>

#include "audio/ffmpeg_loader.h"
#include "base/error.h"

namespace lirra::sound::pulse {

namespace {

// The library's stable ABI name: the client library keeps major version 0.
constexpr const char* LIBRARY = "libpulse.so.0";

// Member and symbol share one name, so a slot can never receive another function.
#define LIRRA_RESOLVE(function) ffmpeg::resolve(library, #function, api.function)

Api load_api() {
  ffmpeg::SharedLibrary library(LIBRARY);
  Api api{};
  LIRRA_RESOLVE(pa_threaded_mainloop_new);
  LIRRA_RESOLVE(pa_threaded_mainloop_free);
  LIRRA_RESOLVE(pa_threaded_mainloop_start);
  LIRRA_RESOLVE(pa_threaded_mainloop_stop);
  LIRRA_RESOLVE(pa_threaded_mainloop_lock);
  LIRRA_RESOLVE(pa_threaded_mainloop_unlock);
  LIRRA_RESOLVE(pa_threaded_mainloop_get_api);
  LIRRA_RESOLVE(pa_threaded_mainloop_set_name);
  LIRRA_RESOLVE(pa_context_new);
  LIRRA_RESOLVE(pa_context_unref);
  LIRRA_RESOLVE(pa_context_connect);
  LIRRA_RESOLVE(pa_context_disconnect);
  LIRRA_RESOLVE(pa_context_get_state);
  LIRRA_RESOLVE(pa_context_errno);
  LIRRA_RESOLVE(pa_context_set_state_callback);
  LIRRA_RESOLVE(pa_context_set_subscribe_callback);
  LIRRA_RESOLVE(pa_context_subscribe);
  LIRRA_RESOLVE(pa_context_get_sink_info_list);
  LIRRA_RESOLVE(pa_context_get_sink_info_by_index);
  LIRRA_RESOLVE(pa_context_get_sink_info_by_name);
  LIRRA_RESOLVE(pa_context_get_server_info);
  LIRRA_RESOLVE(pa_operation_unref);
  LIRRA_RESOLVE(pa_operation_cancel);
  LIRRA_RESOLVE(pa_stream_new);
  LIRRA_RESOLVE(pa_stream_unref);
  LIRRA_RESOLVE(pa_stream_connect_playback);
  LIRRA_RESOLVE(pa_stream_disconnect);
  LIRRA_RESOLVE(pa_stream_get_state);
  LIRRA_RESOLVE(pa_stream_set_state_callback);
  LIRRA_RESOLVE(pa_stream_set_write_callback);
  LIRRA_RESOLVE(pa_stream_set_underflow_callback);
  LIRRA_RESOLVE(pa_stream_set_moved_callback);
  LIRRA_RESOLVE(pa_stream_begin_write);
  LIRRA_RESOLVE(pa_stream_cancel_write);
  LIRRA_RESOLVE(pa_stream_write);
  LIRRA_RESOLVE(pa_stream_drain);
  LIRRA_RESOLVE(pa_stream_trigger);
  LIRRA_RESOLVE(pa_stream_get_device_name);
  LIRRA_RESOLVE(pa_strerror);
  LIRRA_RESOLVE(pa_usec_to_bytes);
  // The mainloop thread runs code from the library for the rest of the process.
  library.keep_loaded();
  return api;
}

#undef LIRRA_RESOLVE

}  // namespace

const Api& api() {
  return ffmpeg::load_once(&load_api, "");
}

}  // namespace lirra::sound::pulse
