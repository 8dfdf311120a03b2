# LAN synthesis against its baselines (bench/run_lan_bench.sh runs it).
add_executable(lan_bench ${CMAKE_CURRENT_SOURCE_DIR}/lan_bench.cpp)
target_include_directories(lan_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lan_bench PRIVATE lirra_lan lirra_synthesis benchmark::benchmark)
target_compile_definitions(lan_bench PRIVATE LIRRA_APP_DIR="${LIRRA_APP_DIR}")
add_dependencies(lan_bench voxcpm_app)
