# Queue latency: a cached line from _enqueue_speech to the player's start, against play_async.
add_executable(app_latency_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_latency.cpp)
target_include_directories(app_latency_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(app_latency_bench PRIVATE lirra_core lirra_synthesis)

# Routing cost of one live chat event from its frame to the queue, against the bare blocklist
# check.
add_executable(stream_routing_bench ${CMAKE_CURRENT_SOURCE_DIR}/stream_routing.cpp)
target_include_directories(stream_routing_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(stream_routing_bench PRIVATE lirra_core lirra_stream)

# A busy chat from our backend, all filtered out (or, with --panel, all read into a full queue
# under the window with its queue panel open): the UI loop's responsiveness against the same
# loop idle, and every event routed exactly once.
find_package(Qt6 REQUIRED COMPONENTS Core Widgets)
add_executable(stream_load_bench ${CMAKE_CURRENT_SOURCE_DIR}/stream_load.cpp)
target_include_directories(stream_load_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(stream_load_bench PRIVATE LIRRA_APP_DIR="${LIRRA_APP_DIR}")
target_link_libraries(stream_load_bench PRIVATE lirra_ui lirra_core lirra_stream lirra_net Qt6::Widgets)
add_dependencies(stream_load_bench lirra-backend)

# Stopping the playing line: a moderation frame against Skip, each to the player's stop.
add_executable(queue_bench ${CMAKE_CURRENT_SOURCE_DIR}/queue_bench.cpp)
target_include_directories(queue_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(queue_bench PRIVATE lirra_core lirra_stream benchmark::benchmark)

# The automation API: a client's speak to item_started against the UI thread's own queueing, and
# the worker's per-item overhead with 16 subscribed clients against none.
add_executable(automation_bench ${CMAKE_CURRENT_SOURCE_DIR}/automation_bench.cpp)
target_include_directories(automation_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(automation_bench PRIVATE lirra_core lirra_net)
