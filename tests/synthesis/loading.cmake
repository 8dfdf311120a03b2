lirra_test(device_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/device_test.cpp
  DEPS lirra_device)
