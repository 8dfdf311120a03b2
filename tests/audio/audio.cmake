lirra_test(decode_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/decode_test.cpp
  DEPS lirra_audio)
lirra_test(playback_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/playback_test.cpp
  DEPS lirra_audio)
lirra_test(mf_pcm_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mf_pcm_test.cpp
  DEPS lirra_audio)
