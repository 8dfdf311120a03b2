# Audio decoding speed against the ffmpeg program (bench/run_audio_bench.sh runs it).
add_executable(audio_decode_bench ${CMAKE_CURRENT_SOURCE_DIR}/audio_decode_bench.cpp)
target_link_libraries(audio_decode_bench PRIVATE lirra_audio benchmark::benchmark)
# The audio output against a private PulseAudio server: first-sample latency of libpulse and Qt
# Multimedia beside the external player, underruns under load, idle CPU
# (bench/run_audio_output_bench.sh runs it).
if(TARGET lirra_audio_qt)
  add_executable(audio_output_bench ${CMAKE_CURRENT_SOURCE_DIR}/audio_output_bench.cpp)
  target_include_directories(audio_output_bench PRIVATE ${PROJECT_SOURCE_DIR}/src
                                                        ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(audio_output_bench PRIVATE lirra_core lirra_synthesis lirra_audio_qt
                                                   lirra_test_pulse Qt6::Core)
endif()
