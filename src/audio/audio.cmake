# Decoding and playback. Each system gets its own player unit, system decoder and loader of the
# FFmpeg libraries.
set(LIRRA_AUDIO_SOURCES decode.cpp decode_sndfile.cpp decode_ffmpeg.cpp ffmpeg_api.cpp
                        input_file.cpp mf_pcm.cpp playback.cpp)
set(LIRRA_AUDIO_SYSTEM_LIBS)
if(WIN32)
  list(APPEND LIRRA_AUDIO_SOURCES decode_win.cpp ffmpeg_loader_win.cpp playback_win.cpp)
  list(APPEND LIRRA_AUDIO_SYSTEM_LIBS mfplat mfreadwrite mfuuid ole32 winmm)
elseif(APPLE)
  list(APPEND LIRRA_AUDIO_SOURCES decode_system_none.cpp ffmpeg_loader_posix.cpp
       ffmpeg_loader_mac.cpp player_process.cpp playback_mac.cpp)
  list(APPEND LIRRA_AUDIO_SYSTEM_LIBS ${CMAKE_DL_LIBS})
else()
  list(APPEND LIRRA_AUDIO_SOURCES decode_system_none.cpp ffmpeg_loader_posix.cpp
       ffmpeg_loader_linux.cpp player_process.cpp playback_linux.cpp)
  list(APPEND LIRRA_AUDIO_SYSTEM_LIBS ${CMAKE_DL_LIBS})
endif()
list(TRANSFORM LIRRA_AUDIO_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)

lirra_library(lirra_audio
  SOURCES ${LIRRA_AUDIO_SOURCES}
  DEPS lirra_audio_wav lirra_store PkgConfig::SNDFILE ${LIRRA_AUDIO_SYSTEM_LIBS})
# FFmpeg's headers only: its libraries are opened on first use (ffmpeg_api.cpp), so that
# starting a program does not pay for loading them and the codec libraries they pull in.
target_include_directories(lirra_audio SYSTEM PRIVATE
  $<TARGET_PROPERTY:PkgConfig::FFMPEG,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(lirra_audio PRIVATE
  $<TARGET_PROPERTY:PkgConfig::FFMPEG,INTERFACE_COMPILE_OPTIONS>)
