# The window start of `lirra`: adds run_window.cpp to the program and links the UI.
if(TARGET lirra)
  target_sources(lirra PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/run_window.cpp)
  target_link_libraries(lirra PRIVATE lirra_ui lirra_core)
endif()
