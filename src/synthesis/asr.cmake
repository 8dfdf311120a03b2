# Speech recognition through whisper.cpp's whisper-cli.
lirra_library(lirra_asr
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/asr.cpp
  DEPS lirra_audio lirra_models lirra_store)
