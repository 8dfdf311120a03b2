# Stream hot paths: an injected event reaching a connected source (against a bare WebSocket echo
# round trip), the backend's fan-out to 200 streams, its memory with 1,000 idle streams and the
# idle CPU of a connected source.
add_executable(stream_bench ${CMAKE_CURRENT_SOURCE_DIR}/stream_bench.cpp)
target_include_directories(stream_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(stream_bench PRIVATE LIRRA_APP_DIR="${LIRRA_APP_DIR}")
target_link_libraries(stream_bench PRIVATE lirra_stream lirra_net benchmark::benchmark)
add_dependencies(stream_bench lirra-backend)

# lirra-backend with Twitch against the stand-in: a notification to its frame (against a
# /dev/events injection) and 200 channels' EventSub sessions at once.
add_executable(twitch_bench ${CMAKE_CURRENT_SOURCE_DIR}/twitch_bench.cpp)
target_include_directories(twitch_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(twitch_bench PRIVATE LIRRA_APP_DIR="${LIRRA_APP_DIR}")
target_link_libraries(twitch_bench PRIVATE lirra_twitch_fake lirra_stream lirra_net benchmark::benchmark)
add_dependencies(twitch_bench lirra-backend)

# lirra-backend with YouTube against the Google stand-in: a message in a page to its frame
# (against a /dev/events injection) and the CPU of idle channels waiting for a broadcast.
add_executable(youtube_bench ${CMAKE_CURRENT_SOURCE_DIR}/youtube_bench.cpp)
target_include_directories(youtube_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(youtube_bench PRIVATE LIRRA_APP_DIR="${LIRRA_APP_DIR}")
target_link_libraries(youtube_bench PRIVATE lirra_google_fake lirra_stream lirra_net benchmark::benchmark)
add_dependencies(youtube_bench lirra-backend)
