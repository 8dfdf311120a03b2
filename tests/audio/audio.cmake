lirra_test(decode_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/decode_test.cpp
  DEPS lirra_audio)
lirra_test(playback_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/playback_test.cpp
  DEPS lirra_audio)
lirra_test(mf_pcm_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mf_pcm_test.cpp
  DEPS lirra_audio)
# A process of its own for the FFmpeg loading tests, started with a library path they choose.
add_executable(decode_probe ${CMAKE_CURRENT_SOURCE_DIR}/decode_probe.cpp)
target_link_libraries(decode_probe PRIVATE lirra_audio)
lirra_test(ffmpeg_loading_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ffmpeg_loading_test.cpp
  DEPS lirra_audio)
add_dependencies(ffmpeg_loading_test decode_probe)
lirra_test(clip_feed_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/clip_feed_test.cpp
  DEPS lirra_audio)
# Against a PulseAudio server of its own (tests/support/pulse_server.h).
lirra_test(sound_output_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sound_output_test.cpp
  DEPS lirra_audio lirra_test_pulse)
if(TARGET lirra_audio_qt)
  lirra_test(qt_output_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qt_output_test.cpp
    DEPS lirra_audio_qt lirra_test_pulse)
endif()
