# End-to-end runs of the real lirra-cli library commands in a fresh data folder.
lirra_test(cli_library_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cli_library_test.cpp
  DEPS lirra_library lirra_audio_wav)
add_dependencies(cli_library_test lirra-cli)
