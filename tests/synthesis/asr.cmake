lirra_test(asr_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/asr_test.cpp
  DEPS lirra_asr)
# Our whisper-cli on speech that our espeak-ng stand-in says.
lirra_test(whisper_cli_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/whisper_cli_test.cpp
  DEPS lirra_asr lirra_library voxcpm_standin)
add_dependencies(whisper_cli_test whisper_app)
