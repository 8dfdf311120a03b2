# Needs the model module, which lands separately.
if(TARGET lirra_models)
  lirra_test(asr_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/asr_test.cpp
    DEPS lirra_asr)
endif()
