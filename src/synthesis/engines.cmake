# The engine contract's pieces: backend selection and factory, program finder, WAV helpers, the
# per-call engine, the resident server engine, the in-process engine placeholder, the synthesis
# cache and its wrapper. The server's kill-on-close job exists on Windows only.
if(WIN32)
  set(LIRRA_KILL_ON_CLOSE_JOB kill_on_close_job_win.cpp)
else()
  set(LIRRA_KILL_ON_CLOSE_JOB kill_on_close_job_none.cpp)
endif()
lirra_library(lirra_synthesis
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/engine_factory.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/engine_backends.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/engine_wav.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/program_finder.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tts_engine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/vox_cpp_engine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/vox_server_engine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/${LIRRA_KILL_ON_CLOSE_JOB}
    ${CMAKE_CURRENT_SOURCE_DIR}/tts_cache.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/caching_engine.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/remote_engine.cpp
  DEPS lirra_models lirra_library lirra_asr lirra_net lirra_store lirra_audio_wav lirra_base)
