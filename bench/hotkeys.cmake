# Global hotkeys: chord-to-callback latency against a posted no-op (bench/run_hotkey_bench.sh).
find_package(X11)
if(TARGET X11::Xtst AND NOT WIN32)
  add_executable(hotkey_latency_bench ${CMAKE_CURRENT_SOURCE_DIR}/hotkey_latency.cpp)
  target_include_directories(hotkey_latency_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(hotkey_latency_bench PRIVATE lirra_hotkeys Qt6::Core X11::X11 X11::Xtst)
endif()
