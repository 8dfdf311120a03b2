# The resident server engine against per-call rendering (bench/run_server_bench.sh runs it).
add_executable(server_bench ${CMAKE_CURRENT_SOURCE_DIR}/server_bench.cpp)
target_include_directories(server_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(server_bench PRIVATE lirra_synthesis lirra_library benchmark::benchmark)
target_compile_definitions(server_bench PRIVATE LIRRA_APP_DIR="${LIRRA_APP_DIR}")
add_dependencies(server_bench voxcpm_app)
