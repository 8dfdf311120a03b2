# Synthesis hot paths against their baselines (bench/run_synthesis_bench.sh runs them).
add_executable(synthesis_bench ${CMAKE_CURRENT_SOURCE_DIR}/synthesis_bench.cpp)
target_include_directories(synthesis_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(synthesis_bench PRIVATE lirra_synthesis benchmark::benchmark)
target_compile_definitions(synthesis_bench PRIVATE LIRRA_APP_DIR="${LIRRA_APP_DIR}")
add_dependencies(synthesis_bench voxcpm_app)
