# Queue latency: a cached line from _enqueue_speech to the player's start, against play_async.
add_executable(app_latency_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_latency.cpp)
target_include_directories(app_latency_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(app_latency_bench PRIVATE lirra_core lirra_synthesis)
