lirra_test(lirra_app_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lirra_app_loading_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/lirra_app_speech_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/lirra_app_updates_test.cpp
  DEPS lirra_core)

# Looks for preset clips beside its own executable, so it runs from a folder of its own.
lirra_test(lirra_app_presets_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lirra_app_presets_test.cpp
  DEPS lirra_core)
set_target_properties(lirra_app_presets_test PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/presets_app)
