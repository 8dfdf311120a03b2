# The engine contract's pieces: backend selection and factory, program finder, WAV helpers, the
# per-call engine, the in-process engine placeholder, the synthesis cache and its wrapper.
lirra_library(lirra_synthesis
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/engine_factory.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/engine_backends.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/engine_wav.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/program_finder.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tts_engine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/vox_cpp_engine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tts_cache.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/caching_engine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/remote_engine.cpp
  DEPS lirra_net lirra_models lirra_store lirra_audio_wav lirra_base)
