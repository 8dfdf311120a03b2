# Audio decoding speed against the ffmpeg program (bench/run_audio_bench.sh runs it).
add_executable(audio_decode_bench ${CMAKE_CURRENT_SOURCE_DIR}/audio_decode_bench.cpp)
target_link_libraries(audio_decode_bench PRIVATE lirra_audio benchmark::benchmark)
