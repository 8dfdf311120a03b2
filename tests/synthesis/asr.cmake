lirra_test(asr_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/asr_test.cpp
  DEPS lirra_asr)
