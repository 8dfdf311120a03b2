# Decoding and playback. Each system gets its own player unit and system decoder.
set(LIRRA_AUDIO_SOURCES decode.cpp decode_sndfile.cpp decode_ffmpeg.cpp input_file.cpp mf_pcm.cpp
                        playback.cpp)
set(LIRRA_AUDIO_SYSTEM_LIBS)
if(WIN32)
  list(APPEND LIRRA_AUDIO_SOURCES decode_win.cpp playback_win.cpp)
  list(APPEND LIRRA_AUDIO_SYSTEM_LIBS mfplat mfreadwrite mfuuid ole32 winmm)
elseif(APPLE)
  list(APPEND LIRRA_AUDIO_SOURCES decode_system_none.cpp player_process.cpp playback_mac.cpp)
else()
  list(APPEND LIRRA_AUDIO_SOURCES decode_system_none.cpp player_process.cpp playback_linux.cpp)
endif()
list(TRANSFORM LIRRA_AUDIO_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)

lirra_library(lirra_audio
  SOURCES ${LIRRA_AUDIO_SOURCES}
  DEPS lirra_audio_wav lirra_store PkgConfig::SNDFILE PkgConfig::FFMPEG ${LIRRA_AUDIO_SYSTEM_LIBS})
