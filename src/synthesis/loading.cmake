# Compute device detection and choice.
if(APPLE)
  set(LIRRA_DEVICE_PLATFORM device_platform_mac.cpp)
else()
  set(LIRRA_DEVICE_PLATFORM device_platform_other.cpp)
endif()
lirra_library(lirra_device
  SOURCES device.cpp ${LIRRA_DEVICE_PLATFORM}
  DEPS lirra_base)
