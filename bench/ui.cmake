# Desktop UI: start-up against a bare Qt window (bench/ui_startup.sh) and idle CPU use
# (bench/ui_idle.sh), both under Xvfb with the real lirra.
add_executable(ui_bare_window ${CMAKE_CURRENT_SOURCE_DIR}/ui_bare_window.cpp)
target_link_libraries(ui_bare_window PRIVATE Qt6::Widgets)
