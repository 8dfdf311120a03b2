# The background update check against a loopback feed with nothing new.
add_executable(update_check_bench ${CMAKE_CURRENT_SOURCE_DIR}/update_check_bench.cpp)
target_include_directories(update_check_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(update_check_bench PRIVATE lirra_updates benchmark::benchmark)
# Its feed is signed with the development build's own key (cmake/release_key.cmake).
target_compile_definitions(update_check_bench PRIVATE
  LIRRA_DEVELOPMENT_SIGNING_KEY="${LIRRA_DEVELOPMENT_SIGNING_KEY}")
