#pragma once

#include <pulse/pulseaudio.h>

// The libpulse functions the output calls, resolved from libpulse.so.0 the first time a program
// plays or lists devices: programs that never play pay nothing at start, and a system without
// libpulse plays through the external player. Each member has the type the headers declare and
// the name of the function it points to.
namespace lirra::sound::pulse {

struct Api {
  decltype(&::pa_threaded_mainloop_new) pa_threaded_mainloop_new;
  decltype(&::pa_threaded_mainloop_free) pa_threaded_mainloop_free;
  decltype(&::pa_threaded_mainloop_start) pa_threaded_mainloop_start;
  decltype(&::pa_threaded_mainloop_stop) pa_threaded_mainloop_stop;
  decltype(&::pa_threaded_mainloop_lock) pa_threaded_mainloop_lock;
  decltype(&::pa_threaded_mainloop_unlock) pa_threaded_mainloop_unlock;
  decltype(&::pa_threaded_mainloop_get_api) pa_threaded_mainloop_get_api;
  decltype(&::pa_threaded_mainloop_set_name) pa_threaded_mainloop_set_name;
  decltype(&::pa_context_new) pa_context_new;
  decltype(&::pa_context_unref) pa_context_unref;
  decltype(&::pa_context_connect) pa_context_connect;
  decltype(&::pa_context_disconnect) pa_context_disconnect;
  decltype(&::pa_context_get_state) pa_context_get_state;
  decltype(&::pa_context_errno) pa_context_errno;
  decltype(&::pa_context_set_state_callback) pa_context_set_state_callback;
  decltype(&::pa_context_set_subscribe_callback) pa_context_set_subscribe_callback;
  decltype(&::pa_context_subscribe) pa_context_subscribe;
  decltype(&::pa_context_get_sink_info_list) pa_context_get_sink_info_list;
  decltype(&::pa_context_get_sink_info_by_index) pa_context_get_sink_info_by_index;
  decltype(&::pa_context_get_sink_info_by_name) pa_context_get_sink_info_by_name;
  decltype(&::pa_context_get_server_info) pa_context_get_server_info;
  decltype(&::pa_operation_unref) pa_operation_unref;
  decltype(&::pa_operation_cancel) pa_operation_cancel;
  decltype(&::pa_stream_new) pa_stream_new;
  decltype(&::pa_stream_unref) pa_stream_unref;
  decltype(&::pa_stream_connect_playback) pa_stream_connect_playback;
  decltype(&::pa_stream_disconnect) pa_stream_disconnect;
  decltype(&::pa_stream_get_state) pa_stream_get_state;
  decltype(&::pa_stream_set_state_callback) pa_stream_set_state_callback;
  decltype(&::pa_stream_set_write_callback) pa_stream_set_write_callback;
  decltype(&::pa_stream_set_underflow_callback) pa_stream_set_underflow_callback;
  decltype(&::pa_stream_set_moved_callback) pa_stream_set_moved_callback;
  decltype(&::pa_stream_begin_write) pa_stream_begin_write;
  decltype(&::pa_stream_cancel_write) pa_stream_cancel_write;
  decltype(&::pa_stream_write) pa_stream_write;
  decltype(&::pa_stream_drain) pa_stream_drain;
  decltype(&::pa_stream_trigger) pa_stream_trigger;
  decltype(&::pa_stream_get_device_name) pa_stream_get_device_name;
  decltype(&::pa_strerror) pa_strerror;
  decltype(&::pa_usec_to_bytes) pa_usec_to_bytes;
};

// The loaded functions. The first call loads the library, once per process and safe from any
// thread; the table never changes after that. Throws lirra::Error ("cannot load libpulse.so.0 …")
// on this and every later call when the library or one of its functions is missing.
const Api& api();

}  // namespace lirra::sound::pulse
