# The overlay's broadcast cost on the speech worker's thread, against encoding the frame alone.
add_executable(overlay_bench ${CMAKE_CURRENT_SOURCE_DIR}/overlay_bench.cpp)
target_include_directories(overlay_bench PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(overlay_bench PRIVATE lirra_overlay benchmark::benchmark)
