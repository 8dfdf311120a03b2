# Library hot paths: the blocklist check every live line passes, and header-only video probing.
add_executable(library_bench ${CMAKE_CURRENT_SOURCE_DIR}/library_bench.cpp)
target_include_directories(library_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(library_bench PRIVATE lirra_library benchmark::benchmark)
