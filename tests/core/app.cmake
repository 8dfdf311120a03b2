lirra_test(lirra_app_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lirra_app_loading_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/lirra_app_speech_test.cpp
  DEPS lirra_core)
