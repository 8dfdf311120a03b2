# lirra: start-up and the headless modes. The window unit (window.cmake, included after this
# file) adds the window start to this target.
lirra_library(lirra_headless
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/headless.cpp
  DEPS lirra_synthesis lirra_models lirra_updates lirra_store lirra_audio_wav lirra_base)

add_executable(lirra ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_include_directories(lirra PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(lirra PRIVATE lirra_headless)
set_target_properties(lirra PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LIRRA_APP_DIR})
