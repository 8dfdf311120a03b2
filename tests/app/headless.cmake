# lirra's start-up and headless modes, and lirra-cli say: both run the built programs from the
# application folder (with our voxcpm_tts and the local model).
lirra_test(headless_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/headless_test.cpp
  DEPS lirra_headless lirra_test_hub lirra_audio_wav lirra_base)
add_dependencies(headless_test lirra voxcpm_app)

lirra_test(cli_say_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cli_say_test.cpp
  DEPS lirra_audio_wav lirra_base)
add_dependencies(cli_say_test lirra-cli voxcpm_app)
